#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_io.h"
#include "vlibi_kv_line.h"

namespace {

struct add_ctx {
    FILE *in;  // null when the file is being created
    const char *section;
    VLIBC_SZHASH *hash;
    const char *format;
    bool exists;
};

// Copies the file and appends the section. Returns -1 with no code of its
// own when the section turns out to exist already (exists is then set).
int write_added(FILE *out, void *arg) {
    add_ctx *c = static_cast<add_ctx *>(arg);
    VLIBIFileBuf file;
    if (nullptr != c->in && 0 != file.load(c->in)) {
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    const char *end = file.p + file.n;
    for (const char *line = file.p; line < end;) {
        const char *next = VLIBIKvLineEnd(line, end);
        if (1 == VLIBCFileMatchSection(line, static_cast<size_t>(next - line), c->section)) {
            c->exists = true;
            return -1;
        }
        line = next;
    }
    // An empty file also gets its blank first line.
    const bool completeLastLine = 0 == file.n || '\n' != file.p[file.n - 1];
    if (0 != VLIBIKvWriteRun(out, file.p, end) || (completeLastLine && EOF == putc('\n', out))) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return VLIBCSzHash2File(out, c->section, c->hash, c->format);
}

}  // namespace

// The section is appended by rewriting the whole file rather than by
// writing at its end: a full disk or a crash half-way through the new
// section must not leave a truncated section behind.
int VLIBCFileAddSection(const char *szFile, const char *szSection, VLIBC_SZHASH *pHash, const char *szFormat) {
    if (nullptr == szFile || nullptr == szSection || nullptr == pHash) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBIKvRewriteSource src;
    if (0 != src.open(szFile, false)) return -1;
    add_ctx ctx{src.in.fp, szSection, pHash, szFormat, false};
    if (0 != VLIBCFileRewrite(szFile, src.status(), write_added, &ctx)) {
        // An existing section is not a failure: the writer set no code.
        if (ctx.exists) return 0;
        return -1;
    }
    return 1;
}
