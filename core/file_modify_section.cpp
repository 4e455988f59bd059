// Method: the file is copied line by line into the temporary file of the
// shared rewrite. A header of the section ends the copy of the previous
// body and starts a skip: the old header and the old body lines are dropped
// (comment lines excepted, so notes that the administrator left survive),
// and with the write flag the new section is written where the old header
// stood. Every section of the name is treated this way.
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_io.h"
#include "vlibi_kv_line.h"

namespace {

struct modify_ctx {
    FILE *in;
    const char *section;
    const char *newSection;
    VLIBC_SZHASH *hash;
    int write;
    const char *format;
    bool found;
};

int write_modified(FILE *out, void *arg) {
    modify_ctx *c = static_cast<modify_ctx *>(arg);
    VLIBIFileBuf file;
    if (0 != file.load(c->in)) {
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    const char *end = file.p + file.n;
    const char *run = file.p;  // start of the stretch copied as it is
    bool skipping = false;
    int rc = 0;
    for (const char *line = file.p; 0 == rc && line < end;) {
        // Outside a replaced body only header lines matter: jump to the
        // next line that begins with '['.
        if (!skipping && nullptr == (line = VLIBIKvFindLineStarting(line, end, '['))) break;
        const char *next = VLIBIKvLineEnd(line, end);
        const size_t len = static_cast<size_t>(next - line);
        const char *cur = line;
        line = next;
        // Any line that begins with '[' ends a body, as the readers see it,
        // whether or not it is a well-formed header ("[b] ; note" is not):
        // the next section must never be taken for part of this one.
        if ('[' == cur[0]) {
            if (1 != VLIBCFileIsSectionLine(cur, len) || 1 != VLIBCFileMatchSection(cur, len, c->section)) {
                skipping = false;
                continue;
            }
            rc = VLIBIKvWriteRun(out, run, cur);
            run = next;
            if (0 == rc && 0 != c->write) {
                const char *name = (nullptr != c->newSection) ? c->newSection : c->section;
                if (0 != VLIBCSzHash2File(out, name, c->hash, c->format)) return -1;
            }
            c->found = true;
            skipping = true;
            continue;
        }
        if (!skipping) continue;
        // Inside a replaced body only comment lines survive.
        if ('#' == cur[0] || ';' == cur[0]) {
            rc = VLIBIKvWriteRun(out, run, next);
        } else {
            rc = VLIBIKvWriteRun(out, run, cur);
        }
        run = next;
    }
    if (0 == rc) rc = VLIBIKvWriteRun(out, run, end);
    if (0 != rc || 0 != ferror(out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace

int VLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewSection, VLIBC_SZHASH *pHash,
                           int writeFlag, const char *szFormat) {
    if (nullptr == szFile || nullptr == szSection) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBIKvRewriteSource src;
    if (0 != src.open(szFile, true)) return -1;
    // A bad format would only show once a section is met; refuse it before
    // anything is written.
    if (0 != writeFlag &&
        (1 != VLIBCFileCheckFormat(szFormat) || (nullptr != szFormat && !VLIBIKvFormatUsable(szFormat)))) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    modify_ctx ctx{src.in.fp, szSection, szNewSection, pHash, writeFlag, szFormat, false};
    if (0 != VLIBCFileRewrite(szFile, src.status(), write_modified, &ctx)) return -1;
    if (!ctx.found) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    return 1;
}
