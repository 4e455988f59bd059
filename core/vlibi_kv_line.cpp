#include "vlibi_kv_line.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "vlibc_guard.h"
#include "vlibc_log.h"

VLIBI_SPAN VLIBIKvTrim(const char *p, size_t n) {
    while (n > 0 && VLIBIKvIsBlank(p[0])) {
        ++p;
        --n;
    }
    while (n > 0 && VLIBIKvIsBlank(p[n - 1]))
        --n;
    if (n >= 2 && '"' == p[0] && '"' == p[n - 1]) {
        ++p;
        n -= 2;
    }
    return VLIBI_SPAN{p, n};
}

VLIBI_SPAN VLIBIKvRawKey(const char *line, size_t n) {
    size_t start = 0;
    // A line such as "==a=b" names the key "a": the leading run of '=' is
    // passed over the way the key tokenizer always did.
    if (n > 0 && '=' == line[0]) {
        while (start < n && '=' == line[start])
            ++start;
    }
    const char *eq = static_cast<const char *>(memchr(line + start, '=', n - start));
    size_t end = (nullptr != eq) ? static_cast<size_t>(eq - line) : n;
    // Without '=' the key is the whole line, but its newline is not part of
    // the key text: a writer reusing the raw key must not split the line.
    if (nullptr == eq && end > start && '\n' == line[end - 1]) --end;
    return VLIBI_SPAN{line + start, end - start};
}

bool VLIBIKvLineIsKey(const char *line, size_t n, const char *key, size_t keyLen) {
    if (VLIBIKvIsComment(line, n)) return false;
    // Most lines are told apart by their first non-blank character; lines
    // that begin with a quote or '=' take the full path below.
    if (keyLen > 0 && '"' != key[0]) {
        size_t i = 0;
        while (i < n && VLIBIKvIsBlank(line[i]))
            ++i;
        if (i == n) return false;
        if ('"' != line[i] && '=' != line[i] && key[0] != line[i]) return false;
    }
    VLIBI_SPAN raw = VLIBIKvRawKey(line, n);
    VLIBI_SPAN k = VLIBIKvTrim(raw.p, raw.n);
    return k.n == keyLen && 0 == memcmp(k.p, key, keyLen);
}

const char *VLIBIKvFindKeyLine(const char *from, const char *end, const char *key, size_t keyLen,
                               const char **lineEnd) {
    const char *p = from;
    while (p < end) {
        const char *line;
        if (0 == keyLen) {
            line = p;
        } else {
            const char *hit = static_cast<const char *>(memmem(p, static_cast<size_t>(end - p), key, keyLen));
            if (nullptr == hit) return nullptr;
            line = hit;
            while (line > p && '\n' != line[-1])
                --line;
        }
        const char *next = VLIBIKvLineEnd(line, end);
        if (VLIBIKvLineIsKey(line, static_cast<size_t>(next - line), key, keyLen)) {
            *lineEnd = next;
            return line;
        }
        p = next;
    }
    return nullptr;
}

const char *VLIBIKvFindLineStarting(const char *from, const char *end, char c) {
    // c is looked for with memchr and kept when it starts a line; in the
    // files this serves, c ('[') is rare anywhere else.
    for (const char *p = from; p < end;) {
        const char *hit = static_cast<const char *>(memchr(p, c, static_cast<size_t>(end - p)));
        if (nullptr == hit) return nullptr;
        if (hit == from || '\n' == hit[-1]) return hit;
        p = hit + 1;
    }
    return nullptr;
}

bool VLIBIKvLineValue(const char *line, size_t n, VLIBI_SPAN *value) {
    const char *eq = static_cast<const char *>(memchr(line, '=', n));
    if (nullptr == eq) return false;
    const char *v = eq + 1;
    size_t vn = n - static_cast<size_t>(v - line);
    if (vn > 0 && '\n' == v[vn - 1]) --vn;
    if (0 == vn) return false;
    *value = VLIBIKvTrim(v, vn);
    return true;
}

bool VLIBIKvFormatUsable(const char *fmt) {
    if (nullptr == fmt) return false;
    int conversions = 0;
    for (const char *p = fmt; '\0' != *p; ++p) {
        if ('%' != *p) continue;
        ++p;
        if ('%' == *p) continue;
        if ('s' != *p) return false;
        ++conversions;
    }
    return 2 == conversions;
}

int VLIBIKvWriteLine(FILE *out, const char *fmt, const char *key, size_t keyLen, const char *value, size_t valueLen) {
    // The caller's format is interpreted here rather than handed to printf:
    // only "%s" and "%%" mean anything, so no format can read arguments
    // that were never passed.
    int arg = 0;
    const char *lit = fmt;
    const char *p = fmt;
    while ('\0' != *p) {
        if ('%' != *p) {
            ++p;
            continue;
        }
        if (p > lit) (void)fwrite(lit, 1, static_cast<size_t>(p - lit), out);
        if ('%' == p[1]) {
            (void)putc('%', out);
        } else if ('s' == p[1]) {
            if (0 == arg) {
                if (0 != keyLen) (void)fwrite(key, 1, keyLen, out);
            } else if (1 == arg) {
                if (0 != valueLen) (void)fwrite(value, 1, valueLen, out);
            }
            ++arg;
        } else {
            return -1;
        }
        p += 2;
        lit = p;
    }
    if (p > lit) (void)fwrite(lit, 1, static_cast<size_t>(p - lit), out);
    return 0 != ferror(out) ? -1 : 0;
}

bool VLIBIKvHasNewline(const char *s) { return nullptr != s && nullptr != strchr(s, '\n'); }

VLIBIFileBuf::~VLIBIFileBuf() { free(p); }

int VLIBIFileBuf::load(FILE *in) {
    struct stat st;
    size_t cap = 4096;
    if (0 == fstat(fileno(in), &st) && st.st_size > 0) {
        // On the 32-bit appliance a file of 4 GiB - 1 bytes would make
        // size + 1 wrap to 0; no size that cannot be held whole is tried.
        if (static_cast<uint64_t>(st.st_size) >= static_cast<uint64_t>(PTRDIFF_MAX)) {
            errno = ENOMEM;
            return -1;
        }
        cap = static_cast<size_t>(st.st_size) + 1;
    }
    for (;;) {
        if (nullptr == p || n == cap) {
            if (nullptr != p) {
                if (cap > static_cast<size_t>(PTRDIFF_MAX) / 2) {
                    errno = ENOMEM;
                    return -1;
                }
                cap *= 2;
            }
            char *grown = static_cast<char *>(realloc(p, cap));
            if (nullptr == grown) {
                errno = ENOMEM;
                return -1;
            }
            p = grown;
        }
        n += fread(p + n, 1, cap - n, in);
        if (n < cap) break;
    }
    p[n] = '\0';
    return 0 != ferror(in) ? -1 : 0;
}

int VLIBIFileBuf::loadPath(const char *szFile) {
    VLIBCFileGuard in(fopen(szFile, "re"));
    if (nullptr == in.fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    if (0 != load(in.fp)) {
        VLIBC_SET_ERR(0 != ferror(in.fp) ? VLIBC_ERR_READ : VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

int VLIBIKvOpenForRewrite(const char *szFile, FILE **pfp, struct stat *pSt) {
    *pfp = nullptr;
    // Non-blocking, so that a FIFO planted under the name cannot stall the
    // caller; only a regular file is read and rewritten.
    int fd = open(szFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (ENOENT == errno) return 0;
        VLOG(LOG_ERR, "Failed to open %s, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBCFdGuard guard(fd);
    if (0 != fstat(fd, pSt)) {
        VLIBC_SET_ERR(VLIBC_ERR_STAT);
        return -1;
    }
    if (!S_ISREG(pSt->st_mode)) {
        VLOG(LOG_ERR, "%s is not a regular file", szFile);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    FILE *fp = (fl >= 0 && 0 == fcntl(fd, F_SETFL, fl & ~O_NONBLOCK)) ? fdopen(fd, "r") : nullptr;
    if (nullptr == fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    guard.release();
    *pfp = fp;
    return 0;
}

int VLIBIKvRewriteSource::open(const char *szFile, bool blMustExist) {
    FILE *fp = nullptr;
    if (0 != VLIBIKvOpenForRewrite(szFile, &fp, &st)) return -1;
    in.fp = fp;
    if (nullptr == fp && blMustExist) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    return 0;
}
