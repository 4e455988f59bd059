// Method: the store is read in one pass. The file is loaded whole through a
// single descriptor, cut into lines in place, and every "[name]" header
// starts a new section that collects the pairs of its body (split at the
// first '=', key and value trimmed as every sectioned file of the appliance
// is). The caller sees each section once, in file order, as the list of its
// pairs pointing into the cut copy (later pairs of a key win), so listing or
// syncing a thousand tasks costs one read of the file and no string hash per
// task; callers that want a hash get one built from those pairs.
//
// The live copy sits in /tmp, where anybody may plant a file or a link under
// its name before root writes it. It is read only when the descriptor opened
// without following links shows a regular file with one name that belongs
// to root and that nobody else can write; anything else is passed over for
// the persistent store, and is replaced (never written through, never
// lending its owner to the new file) on the next store write.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sched_internal.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

SCHED_STORE_BUF::~SCHED_STORE_BUF() { free(p); }

namespace {

// Closes a descriptor on every path without touching errno.
struct fd_guard {
    int fd;
    explicit fd_guard(int f) : fd(f) {}
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    ~fd_guard() {
        if (fd >= 0) {
            int saved = errno;
            close(fd);
            errno = saved;
        }
    }
};

int read_all(int fd, SCHED_STORE_BUF *pBuf, off_t sizeHint) {
    size_t cap = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 4096;
    char *p = static_cast<char *>(malloc(cap + 1));
    if (nullptr == p) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    size_t n = 0;
    for (;;) {
        if (n == cap) {
            char *q = static_cast<char *>(realloc(p, cap * 2 + 1));
            if (nullptr == q) {
                free(p);
                VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
                return -1;
            }
            p = q;
            cap *= 2;
        }
        ssize_t r = read(fd, p + n, cap - n);
        if (r < 0 && EINTR == errno) continue;
        if (r < 0) {
            free(p);
            VLIBC_SET_ERR(VLIBC_ERR_READ);
            return -1;
        }
        if (0 == r) break;
        n += static_cast<size_t>(r);
    }
    p[n] = '\0';
    free(pBuf->p);
    pBuf->p = p;
    pBuf->n = n;
    pBuf->present = true;
    return 0;
}

// Trims the text from s to its end e (a NUL) as VLIBCStrTrimSpace does:
// blanks (space, tab, carriage return, line feed) at both ends, then one
// pair of enclosing double quotes. The text is cut where it ends instead of
// being moved to s: returns its new start.
char *trim_in_place(char *s, char *e) {
    while (' ' == *s || '\t' == *s || '\r' == *s || '\n' == *s)
        ++s;
    while (e > s && (' ' == e[-1] || '\t' == e[-1] || '\r' == e[-1] || '\n' == e[-1]))
        --e;
    if (e - s >= 2 && '"' == s[0] && '"' == e[-1]) {
        ++s;
        --e;
    }
    *e = '\0';
    return s;
}

// The pairs of the section being read, reused from one section to the next.
struct pair_buf {
    SCHED_PAIR *p = nullptr;
    int n = 0;
    int cap = 0;
    pair_buf() = default;
    pair_buf(const pair_buf &) = delete;
    pair_buf &operator=(const pair_buf &) = delete;
    ~pair_buf() { free(p); }
    bool add(const char *key, const char *value) {
        if (n == cap) {
            int c = cap > 0 ? cap * 2 : 64;
            SCHED_PAIR *q = static_cast<SCHED_PAIR *>(realloc(p, sizeof(SCHED_PAIR) * static_cast<size_t>(c)));
            if (nullptr == q) {
                VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
                return false;
            }
            p = q;
            cap = c;
        }
        p[n++] = {key, value};
        return true;
    }
};

// Ends the current section: hands it to the callback.
int flush_section(const char *name, pair_buf *pairs, SCHED_PAIRS_FN pfn, void *pCtx) {
    if (nullptr == name) return 0;
    return pfn(name, pairs->p, pairs->n, pCtx);
}

// The string hash of a section, for callers that look keys up by name.
struct hash_ctx {
    SCHED_SECTION_FN pfn;
    void *ctx;
};

int to_hash(const char *szName, const SCHED_PAIR *pPairs, int nPairs, void *pv) {
    const hash_ctx *h = static_cast<const hash_ctx *>(pv);
    VLIBC_SZHASH *hash = VLIBCSzHashAlloc(1024);
    if (nullptr == hash) return -1;
    for (int i = 0; i < nPairs; ++i) {
        if (VLIBCSzHashSetValue(&hash, pPairs[i].key, pPairs[i].value) < 0) {
            VLIBCSzHashFree(hash);
            return -1;
        }
    }
    int rc = h->pfn(szName, hash, h->ctx);
    VLIBCSzHashFree(hash);
    return rc;
}

}  // namespace

int sched_store_parse_pairs(const char *buf, size_t len, SCHED_PAIRS_FN pfn, void *pCtx, const char *szOnly) {
    // A private copy, cut in place.
    char *copy = static_cast<char *>(malloc(len + 1));
    if (nullptr == copy) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    memcpy(copy, buf, len);
    copy[len] = '\0';
    struct copy_guard {
        char *p;
        ~copy_guard() { free(p); }
    } cg{copy};

    const char *end = copy + len;
    const char *name = nullptr;
    pair_buf pairs;
    int rc = 0;
    for (char *line = copy; line < end && 0 == rc;) {
        char *nl = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        char *next = nullptr != nl ? nl + 1 : const_cast<char *>(end);
        size_t n = static_cast<size_t>(next - line);
        if ('[' == line[0]) {
            // Any line that begins with '[' ends the body before it.
            rc = flush_section(name, &pairs, pfn, pCtx);
            name = nullptr;
            if (0 != rc) break;
            if (1 == VLIBCFileIsSectionLine(line, n)) {
                // The name lies between '[' and the last non-blank ']'.
                char *close = line + n;
                // (white space as the header test counts it)
                while (close > line && '\0' != close[-1] && nullptr != strchr(" \t\n\v\f\r", close[-1]))
                    --close;
                close[-1] = '\0';
                name = line + 1;
                // A section of another name is skipped without collecting it.
                if (nullptr != szOnly && 0 != strcmp(name, szOnly)) {
                    name = nullptr;
                    line = next;
                    continue;
                }
                pairs.n = 0;
            }
        } else if (nullptr != name) {
            if (nullptr != nl) *nl = '\0';
            // The key ends at the first '=' (a NUL byte first: no pair).
            char *eq = line;
            while ('\0' != *eq && '=' != *eq)
                ++eq;
            if ('=' == *eq) {
                *eq = '\0';
                const char *key = trim_in_place(line, eq);
                if ('\0' != key[0]) {
                    char *value = eq + 1;
                    if (!pairs.add(key, trim_in_place(value, value + strlen(value)))) return -1;
                }
            }
        }
        line = next;
    }
    if (0 == rc) rc = flush_section(name, &pairs, pfn, pCtx);
    return rc;
}

int sched_store_parse(const char *buf, size_t len, SCHED_SECTION_FN pfn, void *pCtx, const char *szOnly) {
    hash_ctx h{pfn, pCtx};
    return sched_store_parse_pairs(buf, len, to_hash, &h, szOnly);
}

int sched_store_load_file(const char *szPath, bool blRequireRoot, SCHED_STORE_BUF *pBuf) {
    pBuf->present = false;
    fd_guard fd(open(szPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.fd < 0) {
        if (ENOENT == errno) return 0;
        if (ELOOP == errno) {
            VLOG(LOG_ERR, "%s is a symbolic link, not read", szPath);
            return 0;
        }
        VLOG(LOG_ERR, "open %s failed, errno = %d, %s", szPath, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    struct stat st;
    if (0 != fstat(fd.fd, &st)) {
        VLIBC_SET_ERR(VLIBC_ERR_STAT);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        VLOG(LOG_ERR, "%s is not a regular file, not read", szPath);
        return 0;
    }
    if (blRequireRoot && (st.st_uid != geteuid() || 0 != (st.st_mode & 022) || 1 != st.st_nlink)) {
        VLOG(LOG_ERR, "%s is not ours alone (uid %u, mode %o, %u links), not read", szPath,
             static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
             static_cast<unsigned>(st.st_nlink));
        return 0;
    }
    // Reads must block normally from here on.
    fcntl(fd.fd, F_SETFL, 0);
    return read_all(fd.fd, pBuf, st.st_size);
}

int sched_store_load(SCHED_STORE_BUF *pBuf) {
    if (0 != sched_store_load_file(VEXO_SCHED_LIVE_PATH, true, pBuf)) return -1;
    if (pBuf->present) return 0;
    // No usable live copy (after a restart /tmp starts empty): the
    // persistent store holds the same tasks. Reading nothing here would make
    // the next write store the new task alone and drop all the others.
    return sched_store_load_file(VEXO_SCHED_STORE_PATH, false, pBuf);
}

namespace {

struct replace_ctx {
    const char *buf;
    size_t len;
};

int write_buffer(FILE *out, void *pv) {
    const replace_ctx *c = static_cast<const replace_ctx *>(pv);
    if (c->len > 0 && 1 != fwrite(c->buf, c->len, 1, out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace

int sched_file_replace(const char *szTarget, const char *buf, size_t len, bool blForeignDir) {
    replace_ctx ctx{buf, len};
    if (!blForeignDir) return VLIBCFileRewrite(szTarget, nullptr, write_buffer, &ctx);
    // Whatever another user left under the name is replaced by the rename,
    // never written through, and lends the new file nothing: it belongs to
    // us and only we may write it.
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_uid = geteuid();
    st.st_gid = getegid();
    st.st_mode = S_IFREG | 0644;
    return VLIBCFileRewrite(szTarget, &st, write_buffer, &ctx);
}

int sched_live_claim(void) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st;
        if (0 != lstat(VEXO_SCHED_LIVE_PATH, &st)) {
            if (ENOENT == errno) return 0;
            VLIBC_SET_ERR(VLIBC_ERR_STAT);
            return -1;
        }
        // The rename replaces a file or a link of anyone's; only a directory
        // stands in its way.
        if (!S_ISDIR(st.st_mode)) return 0;
        char aside[PATH_MAX];
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        (void)snprintf(aside, sizeof aside, "%s.aside.%d.%ld", VEXO_SCHED_LIVE_PATH, static_cast<int>(getpid()),
                       static_cast<long>(ts.tv_nsec));
        if (0 == renameat2(AT_FDCWD, VEXO_SCHED_LIVE_PATH, AT_FDCWD, aside, RENAME_NOREPLACE)) {
            VLOG(LOG_ERR, "%s (mode 0%o, owner %u) is in the way: set aside as %s", VEXO_SCHED_LIVE_PATH,
                 static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid), aside);
            return 0;
        }
        if (ENOENT != errno && EEXIST != errno) break;
    }
    VLOG(LOG_ERR, "fail to set %s aside, errno = %d, %s", VEXO_SCHED_LIVE_PATH, errno, strerror(errno));
    VLIBC_SET_ERR(VLIBC_ERR_NOT_PERMITTED);
    return -1;
}
