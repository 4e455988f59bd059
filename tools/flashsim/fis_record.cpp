// RedBoot FIS directory records and the geometry of a chip image.
//
// Method: a chip image is only bytes, so the tools find their bearings the
// way RedBoot does: the FIS directory lists itself. The directory is the
// run of 256-byte records at some chip offset that contains a record named
// "FIS Directory" whose flash address, minus that offset, is the chip's
// flash base. mkchip also leaves the erase size and base in the reserved
// bytes of that record (a tag the updater never touches) so that a mount
// needs no geometry options.
#include "flashsim.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace flashsim {

uint32_t get_le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

void fis_encode(const FisRecord &rec, uint8_t *out) {
    memset(out, 0, kFisRecordSize);
    size_t n = strnlen(rec.name, kFisNameSize - 1);
    memcpy(out + kFisOffName, rec.name, n);
    put_le32(out + kFisOffFlashBase, rec.flash_base);
    put_le32(out + kFisOffMemBase, rec.mem_base);
    put_le32(out + kFisOffSize, rec.size);
    put_le32(out + kFisOffEntryPoint, rec.entry_point);
    put_le32(out + kFisOffDataLength, rec.data_length);
    put_le32(out + kFisOffDescCksum, rec.desc_cksum);
    put_le32(out + kFisOffFileCksum, rec.file_cksum);
}

void fis_decode(const uint8_t *in, FisRecord *rec) {
    memset(rec, 0, sizeof(*rec));
    memcpy(rec->name, in + kFisOffName, kFisNameSize);
    rec->name[kFisNameSize] = '\0';
    rec->flash_base = get_le32(in + kFisOffFlashBase);
    rec->mem_base = get_le32(in + kFisOffMemBase);
    rec->size = get_le32(in + kFisOffSize);
    rec->entry_point = get_le32(in + kFisOffEntryPoint);
    rec->data_length = get_le32(in + kFisOffDataLength);
    rec->desc_cksum = get_le32(in + kFisOffDescCksum);
    rec->file_cksum = get_le32(in + kFisOffFileCksum);
}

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

bool fis_name_equal(const char *a, const char *b) {
    for (;; ++a, ++b) {
        int ca = tolower((unsigned char)*a), cb = tolower((unsigned char)*b);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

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
    if (!parse_number(s, &v) || v > UINT32_MAX) return false;
    *out = (uint32_t)v;
    return true;
}

namespace {

// The directory's record describing itself, or null.
const uint8_t *self_record(const uint8_t *dir, const std::vector<FisRecord> &recs) {
    for (size_t i = 0; i < recs.size(); ++i) {
        if (fis_name_equal(recs[i].name, kFisDirectoryName)) return dir + i * kFisRecordSize;
    }
    return nullptr;
}

bool has_tag(const uint8_t *rec) { return memcmp(rec + kFisOffReserved, kGeometryTag, sizeof(kGeometryTag)) == 0; }

}  // namespace

bool chip_find_geometry(const uint8_t *chip, size_t chip_size, Geometry *g, bool base_given, bool erase_given,
                        bool fis_given, std::string *err) {
    g->chip_size = chip_size;
    std::vector<FisRecord> recs;
    if (fis_given) {
        if (g->fis_offset >= chip_size || !fis_parse(chip + g->fis_offset, chip_size - g->fis_offset, &recs)) {
            *err = "no FIS directory at the given offset";
            return false;
        }
        const uint8_t *self = self_record(chip + g->fis_offset, recs);
        if (self && has_tag(self)) {
            if (!erase_given) g->erase_size = get_le32(self + kFisOffReserved + 8);
            if (!base_given) g->base = get_le32(self + kFisOffReserved + 12);
        }
        if (!base_given && !(self && has_tag(self))) {
            if (self && get_le32(self + kFisOffFlashBase) >= g->fis_offset)
                g->base = get_le32(self + kFisOffFlashBase) - (uint32_t)g->fis_offset;
            else
                g->base = kDefaultBase;
        }
        if (!erase_given && !(self && has_tag(self))) g->erase_size = kDefaultEraseSize;
        return true;
    }
    // Look from the end, where RedBoot keeps the directory, in steps of the
    // smallest erase block a NOR chip has.
    const uint64_t step = erase_given ? g->erase_size : 0x1000;
    if (chip_size < kFisRecordSize) {
        *err = "chip image too small";
        return false;
    }
    for (uint64_t off = (chip_size - kFisRecordSize) / step * step;; off -= step) {
        if (chip[off] != 0xFF && fis_parse(chip + off, chip_size - off, &recs)) {
            const uint8_t *self = self_record(chip + off, recs);
            if (self) {
                uint32_t fb = get_le32(self + kFisOffFlashBase);
                bool ok = base_given ? (uint64_t)fb == (uint64_t)g->base + off : (uint64_t)fb >= off;
                if (ok && has_tag(self) && !erase_given) {
                    uint32_t es = get_le32(self + kFisOffReserved + 8);
                    ok = es != 0 && off % es == 0;
                }
                if (ok) {
                    if (!base_given) g->base = fb - (uint32_t)off;
                    if (!erase_given) g->erase_size = has_tag(self) ? get_le32(self + kFisOffReserved + 8)
                                                                    : kDefaultEraseSize;
                    g->fis_offset = off;
                    return true;
                }
            }
        }
        if (off < step) break;
    }
    *err = "no FIS directory found in the chip (no \"FIS Directory\" record at its own address)";
    return false;
}

}  // namespace flashsim
