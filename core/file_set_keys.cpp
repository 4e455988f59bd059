#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibc_io.h"
#include "vlibi_kv_line.h"

namespace {

// Initial size of the list the remaining keys are enumerated into.
constexpr int32_t kKeyListSize = 1024;
// Longest key looked up in the hashes; a longer key text cannot be one of
// them unless it is, and then it is handled through a heap copy.
constexpr size_t kKeyBufSize = 1024;

// A small Bloom filter over the keys of both hashes, so that the lines of
// keys that are not being changed (nearly all of them) cost no copy and no
// hash lookup. Two bits per key in 4096: false hits are rare and only cost
// the lookup they would have cost anyway.
constexpr uint32_t kFilterBits = 4096;

struct key_filter {
    uint64_t bits[kFilterBits / 64] = {};

    static uint64_t hash(const char *p, size_t n) {
        uint64_t h = 1469598103934665603ULL;  // FNV-1a
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<unsigned char>(p[i]);
            h *= 1099511628211ULL;
        }
        return h;
    }
    void add(const char *p, size_t n) {
        const uint64_t h = hash(p, n);
        const uint32_t a = static_cast<uint32_t>(h) % kFilterBits, b = static_cast<uint32_t>(h >> 32) % kFilterBits;
        bits[a / 64] |= 1ULL << (a % 64);
        bits[b / 64] |= 1ULL << (b % 64);
    }
    bool mayHave(const char *p, size_t n) const {
        const uint64_t h = hash(p, n);
        const uint32_t a = static_cast<uint32_t>(h) % kFilterBits, b = static_cast<uint32_t>(h >> 32) % kFilterBits;
        return 0 != (bits[a / 64] >> (a % 64) & 1) && 0 != (bits[b / 64] >> (b % 64) & 1);
    }
    void addAll(const VLIBC_SZHASH *h) {
        if (nullptr == h) return;
        const char *base = reinterpret_cast<const char *>(h);
        for (int32_t i = 0; i < h->nSlots; ++i) {
            if (0 != h->slots[i].offKey) add(base + h->slots[i].offKey, strlen(base + h->slots[i].offKey));
        }
    }
};

struct set_keys_ctx {
    FILE *in;  // null when the file is being created
    VLIBC_SZHASH *set;
    VLIBC_SZHASH *remove;
    const char *format;
    int count;
    VLIBC_SZHASH *done;  // the keys set or removed so far: their later lines go
    // Whether a key is in either hash, i.e. whether its line is to change.
    bool matters(const char *key) const {
        return nullptr != VLIBCSzHashGetValue(set, key) || nullptr != VLIBCSzHashGetValue(done, key) ||
               (nullptr != remove && nullptr != VLIBCSzHashGetValue(remove, key));
    }
};

// Looks a trimmed key text up in the hashes and writes the line that
// replaces it. Every line of a key removed goes, and every line of a key set
// after the first one, as VLIBCFileSetKeyValue does: a file that a shell
// sources ends up with the value of its last line, so a later duplicate
// kept would undo the change. Returns 1 when the line was handled (replaced
// or dropped), 0 when it is to be kept, -1 on failure.
int handle_key(set_keys_ctx *c, FILE *out, const char *key, size_t keyLen, const char *rawLine, size_t rawLen) {
    if (nullptr != VLIBCSzHashGetValue(c->done, key)) {
        ++c->count;
        return 1;
    }
    if (nullptr != c->remove && nullptr != VLIBCSzHashGetValue(c->remove, key)) {
        if (VLIBCSzHashSetValue(&c->done, key, "") < 0) return -1;
        if (nullptr == VLIBCSzHashRemoveKey(c->remove, key)) {
            VLOG(LOG_ERR, "VLIBCSzHashRemoveKey() szKey=%s", key);
            return -1;
        }
        ++c->count;
        return 1;
    }
    if (nullptr == VLIBCSzHashGetValue(c->set, key)) return 0;
    if (VLIBCSzHashSetValue(&c->done, key, "") < 0) return -1;
    // The removed value stays readable until the hash grows, and it never
    // grows here.
    const char *value = VLIBCSzHashRemoveKey(c->set, key);
    if (nullptr == value) {
        VLOG(LOG_ERR, "VLIBCSzHashRemoveKey() szKey=%s", key);
        return -1;
    }
    if (0 != VLIBIKvWriteLine(out, c->format, key, keyLen, value, strlen(value))) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        VLOG(LOG_ERR, "VLIBILineKeyMoveHash2File() failed! szBuf=%.*s, szFormat=%s", static_cast<int>(rawLen), rawLine,
             c->format);
        return -1;
    }
    ++c->count;
    return 1;
}

int copy_lines(set_keys_ctx *c, FILE *out, bool *endsWithNewline, bool *empty) {
    VLIBIFileBuf file;
    if (0 != file.load(c->in)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    *empty = (0 == file.n);
    *endsWithNewline = file.endsWithNewline();
    key_filter filter;
    filter.addAll(c->set);
    filter.addAll(c->remove);
    char small[kKeyBufSize];
    const char *end = file.p + file.n;
    const char *run = file.p;
    for (const char *line = file.p; line < end;) {
        const char *next = VLIBIKvLineEnd(line, end);
        const char *cur = line;
        line = next;
        // Unlike the plain readers this one trims first, so indented comment
        // lines are comments too.
        VLIBI_SPAN t = VLIBIKvTrim(cur, static_cast<size_t>(next - cur));
        if (0 == t.n || ';' == t.p[0] || '#' == t.p[0]) continue;
        VLIBI_SPAN raw = VLIBIKvRawKey(t.p, t.n);
        VLIBI_SPAN key = VLIBIKvTrim(raw.p, raw.n);
        if (0 == key.n || !filter.mayHave(key.p, key.n)) continue;
        char *heap = nullptr;
        char *k = small;
        if (key.n >= sizeof small) {
            heap = static_cast<char *>(malloc(key.n + 1));
            if (nullptr == heap) {
                VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
                return -1;
            }
            k = heap;
        }
        memcpy(k, key.p, key.n);
        k[key.n] = '\0';
        int handled = 0;
        if (c->matters(k)) {
            if (0 != VLIBIKvWriteRun(out, run, cur)) {
                VLIBC_SET_ERR(VLIBC_ERR_WRITE);
                handled = -1;
            } else {
                handled = handle_key(c, out, k, key.n, cur, static_cast<size_t>(next - cur));
                if (1 == handled) run = next;
            }
        }
        free(heap);
        if (handled < 0) return -1;
    }
    if (0 != VLIBIKvWriteRun(out, run, end) || 0 != ferror(out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

int append_remaining(set_keys_ctx *c, FILE *out, bool endsWithNewline, bool empty) {
    if (c->set->nRecords <= 0) return 0;
    VLIBC_SZLIST *keys = VLIBCSzListAlloc(kKeyListSize);
    if (nullptr == keys) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int rc = 0;
    if (VLIBCSzHashEnumKey(c->set, &keys) < 0) {
        VLOG(LOG_ERR, "VLIBCSzHashEnumKey() failed!");
        rc = -1;
    }
    // The new lines must not be glued to a last line that lacks its newline.
    if (0 == rc && !empty && !endsWithNewline) (void)putc('\n', out);
    for (int32_t i = 0; 0 == rc && i < keys->nItem; ++i) {
        const char *key = VLIBCSzListGet(keys, i);
        if (nullptr == key || '\0' == key[0]) continue;
        const char *value = VLIBCSzHashGetValue(c->set, key);
        if (nullptr == value) continue;
        if (0 != VLIBIKvWriteLine(out, c->format, key, strlen(key), value, strlen(value))) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
            break;
        }
        ++c->count;
    }
    VLIBCSzListFree(keys);
    return rc;
}

int write_set_keys(FILE *out, void *arg) {
    set_keys_ctx *c = static_cast<set_keys_ctx *>(arg);
    bool endsWithNewline = true;
    bool empty = true;
    if (nullptr != c->in) {
        if (0 != copy_lines(c, out, &endsWithNewline, &empty)) return -1;
    }
    return append_remaining(c, out, endsWithNewline, empty);
}

// True when a record of the hash holds a newline, which would add a line of
// its own to the file.
bool hash_has_newline(const VLIBC_SZHASH *h) {
    if (nullptr == h) return false;
    const char *base = reinterpret_cast<const char *>(h);
    for (int32_t i = 0; i < h->nSlots; ++i) {
        const VLIBC_SZHASH_SLOT &s = h->slots[i];
        if (0 == s.offKey) continue;
        if (VLIBIKvHasNewline(base + s.offKey) || (0 != s.offValue && VLIBIKvHasNewline(base + s.offValue))) {
            return true;
        }
    }
    return false;
}

}  // namespace

int VLIBCFileSetKeys(const char *szFile, VLIBC_SZHASH *pSetHash, VLIBC_SZHASH *pRemoveHash, const char *szFormat) {
    if (nullptr == szFile || nullptr == pSetHash) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (nullptr == szFormat) szFormat = VLIBI_KV_DEFAULT_FORMAT;
    if (!VLIBIKvFormatUsable(szFormat) || hash_has_newline(pSetHash)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBIKvRewriteSource src;
    if (0 != src.open(szFile, false)) return -1;
    VLIBCSzHashGuard done(VLIBCSzHashAlloc(0));
    if (nullptr == done.p) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    set_keys_ctx ctx{src.in.fp, pSetHash, pRemoveHash, szFormat, 0, done.p};
    // A new file is 0644 whatever the umask, and belongs to the caller's
    // real user and group, so that the daemons that read it can.
    struct stat fresh {};
    fresh.st_mode = S_IFREG | 0644;
    fresh.st_uid = getuid();
    fresh.st_gid = getgid();
    const struct stat *from = nullptr != src.status() ? src.status() : &fresh;
    int rc = VLIBCFileRewrite(szFile, from, write_set_keys, &ctx);
    done.p = ctx.done;  // it may have moved as it grew
    if (0 != rc) return -1;
    return ctx.count;
}
