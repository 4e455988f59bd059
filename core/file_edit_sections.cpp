// Many section changes in one rewrite: the file is read once, the edits are
// applied in one pass (VLIBCSectionsEditWrite) into the temporary file of
// the shared rewrite, which is synced and renamed once. A first pass over
// the content tells whether any edit will meet or add its section; when
// none will, the file is left alone instead of being rewritten unchanged.
#include <cstdio>
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibi_kv_line.h"

namespace {

struct edit_ctx {
    const VLIBIFileBuf *file;
    VLIBC_SECTION_EDIT *edits;
    int n;
    const char *format;
    int done;
};

int write_edited(FILE *out, void *arg) {
    edit_ctx *c = static_cast<edit_ctx *>(arg);
    c->done = VLIBCSectionsEditWrite(out, c->file->p, c->file->n, c->edits, c->n, c->format);
    return c->done < 0 ? -1 : 0;
}

// True when some edit will meet its section in the content or add it.
bool any_change(const VLIBIFileBuf &file, const VLIBC_SECTION_EDIT *edits, int n) {
    for (int i = 0; i < n; ++i) {
        if (0 != edits[i].addMissing && nullptr != edits[i].pHash) return true;
    }
    const char *end = file.p + file.n;
    for (const char *line = file.p; nullptr != (line = VLIBIKvFindLineStarting(line, end, '['));) {
        const char *next = VLIBIKvLineEnd(line, end);
        const size_t len = static_cast<size_t>(next - line);
        if (1 == VLIBCFileIsSectionLine(line, len)) {
            for (int i = 0; i < n; ++i) {
                if (1 == VLIBCFileMatchSection(line, len, edits[i].szSection)) return true;
            }
        }
        line = next;
    }
    return false;
}

}  // namespace

int VLIBCFileEditSections(const char *szFile, VLIBC_SECTION_EDIT *pEdits, int nEdits, const char *szFormat) {
    if (nullptr == szFile || nEdits < 0 || (nEdits > 0 && nullptr == pEdits)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (int i = 0; i < nEdits; ++i) {
        if (nullptr == pEdits[i].szSection) {
            VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
            return -1;
        }
        pEdits[i].done = 0;
    }
    FILE *fp = nullptr;
    struct stat st;
    if (0 != VLIBIKvOpenForRewrite(szFile, &fp, &st)) return -1;
    VLIBCFileGuard in(fp);
    VLIBIFileBuf file;
    if (nullptr != fp && 0 != file.load(fp)) {
        VLIBC_SET_ERR(ferror(fp) ? VLIBC_ERR_READ : VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!any_change(file, pEdits, nEdits)) {
        if (nullptr == fp) {
            VLIBC_SET_ERR(VLIBC_ERR_OPEN);
            return -1;
        }
        return 0;
    }
    edit_ctx ctx{&file, pEdits, nEdits, szFormat, 0};
    if (0 != VLIBCFileRewrite(szFile, nullptr != fp ? &st : nullptr, write_edited, &ctx)) return -1;
    return ctx.done;
}
