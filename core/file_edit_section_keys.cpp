// Key changes in sections of a file in one rewrite: the file is read once,
// edited in memory (VLIBCSectionsEditKeys) and written through the shared
// rewrite only when some line changes.
#include <cstdio>
#include <cstdlib>

#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibi_kv_line.h"

namespace {

struct Ctx {
    const char *p;
    size_t n;
};

int write_text(FILE *out, void *arg) {
    const Ctx *c = static_cast<Ctx *>(arg);
    if (0 != c->n && c->n != fwrite(c->p, 1, c->n, out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

// A FILE over a growing memory buffer, closed on every path.
struct MemStream {
    char *p = nullptr;
    size_t n = 0;
    FILE *fp = nullptr;
    ~MemStream() {
        if (nullptr != fp) (void)fclose(fp);
        free(p);
    }
};

}  // namespace

int VLIBCFileEditSectionKeys(const char *szFile, VLIBC_SECTION_KEYS *pEdits, int nEdits, const char *szFormat,
                             int flags) {
    if (nullptr == szFile || nEdits < 0 || (nEdits > 0 && nullptr == pEdits)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBIKvRewriteSource src;
    bool mayAdd = false;
    for (int i = 0; i < nEdits; ++i)
        mayAdd = mayAdd || 0 != pEdits[i].addMissing;
    if (0 != src.open(szFile, !mayAdd)) return -1;
    VLIBIFileBuf file;
    if (nullptr != src.in.fp && 0 != file.load(src.in.fp)) {
        VLIBC_SET_ERR(ferror(src.in.fp) ? VLIBC_ERR_READ : VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    MemStream mem;
    mem.fp = open_memstream(&mem.p, &mem.n);
    if (nullptr == mem.fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int changed = VLIBCSectionsEditKeys(mem.fp, file.p, file.n, pEdits, nEdits, szFormat, flags);
    if (changed < 0) return -1;
    if (0 != fflush(mem.fp)) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (0 == changed) return 0;
    Ctx ctx{mem.p, mem.n};
    if (0 != VLIBCFileRewrite(szFile, src.status(), write_text, &ctx)) return -1;
    return changed;
}
