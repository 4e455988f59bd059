// RedBoot FIS directory records (little-endian on flash) and the numbers of
// the command lines.
#include "flashsim.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vlibc_io.h"

namespace flashsim {

// The whole record is zeroed first, so reserved bytes and unused name bytes are 0. At most
// kFisNameSize - 1 name bytes are copied, so the stored name always ends in a 0 byte inside its
// field.
void fis_encode(const FisRecord &rec, uint8_t *out) {
    memset(out, 0, kFisRecordSize);
    size_t n = strnlen(rec.name, kFisNameSize - 1);
    memcpy(out + kFisOffName, rec.name, n);
    VLIBCPutLE32(out + kFisOffFlashBase, rec.flash_base);
    VLIBCPutLE32(out + kFisOffMemBase, rec.mem_base);
    VLIBCPutLE32(out + kFisOffSize, rec.size);
    VLIBCPutLE32(out + kFisOffEntryPoint, rec.entry_point);
    VLIBCPutLE32(out + kFisOffDataLength, rec.data_length);
    VLIBCPutLE32(out + kFisOffDescCksum, rec.desc_cksum);
    VLIBCPutLE32(out + kFisOffFileCksum, rec.file_cksum);
}

void fis_decode(const uint8_t *in, FisRecord *rec) {
    memset(rec, 0, sizeof(*rec));
    // The full name field is copied and a 0 is added after it, so a field without a 0 byte still
    // gives a terminated string.
    memcpy(rec->name, in + kFisOffName, kFisNameSize);
    rec->name[kFisNameSize] = '\0';
    rec->flash_base = VLIBCGetLE32(in + kFisOffFlashBase);
    rec->mem_base = VLIBCGetLE32(in + kFisOffMemBase);
    rec->size = VLIBCGetLE32(in + kFisOffSize);
    rec->entry_point = VLIBCGetLE32(in + kFisOffEntryPoint);
    rec->data_length = VLIBCGetLE32(in + kFisOffDataLength);
    rec->desc_cksum = VLIBCGetLE32(in + kFisOffDescCksum);
    rec->file_cksum = VLIBCGetLE32(in + kFisOffFileCksum);
}

// Reads records until one whose first byte is 0xFF (erased flash) and returns true. It returns
// false when the bytes run out first or when more than kFisMaxRecords records come before the
// mark; *out keeps what was read in either case.
bool fis_parse(const uint8_t *p, size_t len, std::vector<FisRecord> *out) {
    out->clear();
    for (size_t off = 0; off + kFisRecordSize <= len; off += kFisRecordSize) {
        if (p[off] == 0xFF) return true;
        if (out->size() >= kFisMaxRecords) return false;
        FisRecord rec;
        fis_decode(p + off, &rec);
        out->push_back(rec);
    }
    return false;
}

// Compares letter by letter after tolower and is true only when both strings end together:
// "RedBoot" matches "REDBOOT", but "Red" does not match "RedBoot".
bool fis_name_equal(const char *a, const char *b) {
    for (;; ++a, ++b) {
        int ca = tolower((unsigned char)*a), cb = tolower((unsigned char)*b);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// Printable ASCII passes through, except '"', '\\' and ',', which would clash with quoting and the
// comma-separated log fields. Other bytes become \xHH, so "a b" gives "a\x20b" unless keep_blank
// is set.
std::string fis_escape_name(const char *name, bool keep_blank) {
    std::string s;
    for (const char *c = name; *c; ++c) {
        unsigned char u = (unsigned char)*c;
        if ((u > 0x20 || (keep_blank && u == 0x20)) && u < 0x7F && u != '"' && u != '\\' && u != ',') {
            s.push_back((char)u);
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02X", u);
            s += hex;
        }
    }
    return s;
}

int usage(const char *text, bool asked) {
    fputs(text, asked ? stdout : stderr);
    return asked ? 0 : 2;
}

// Accepts plain decimal or 0x hex only, with no sign or blanks, checked before strtoull runs.
// "010" is ten, and a value too large for 64 bits fails through ERANGE.
bool parse_number(const char *s, uint64_t *out) {
    if (!s || !*s) return false;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
        if (!*s) return false;
    }
    for (const char *c = s; *c; ++c) {
        if (!(base == 16 ? isxdigit((unsigned char)*c) : isdigit((unsigned char)*c))) return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, base);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

bool parse_u32(const char *s, uint32_t *out) {
    uint64_t v;
    // Values above 0xFFFFFFFF are refused rather than cut down.
    if (!parse_number(s, &v) || v > UINT32_MAX) return false;
    *out = (uint32_t)v;
    return true;
}

}  // namespace flashsim
