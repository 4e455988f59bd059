// Method: the file is copied line by line into the temporary file of the
// shared rewrite. A header of the section ends the copy of the previous
// body and starts a skip: the old header and the old body lines are dropped
// (comment lines excepted, so notes that the administrator left survive),
// and with the write flag the new section is written where the old header
// stood. Every section of the name is treated this way.
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibi_file_rewrite.h"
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
    VLIBILineBuf line;
    bool skipping = false;
    ssize_t n;
    while ((n = line.read(c->in)) >= 0) {
        const size_t len = static_cast<size_t>(n);
        if (1 == VLIBCFileIsSectionLine(line.buf, len)) {
            skipping = false;
            if (1 == VLIBCFileMatchSection(line.buf, len, c->section)) {
                if (c->write) {
                    const char *name = (nullptr != c->newSection) ? c->newSection : c->section;
                    if (0 != VLIBCSzHash2File(out, name, c->hash, c->format)) return -1;
                }
                c->found = true;
                skipping = true;
                continue;
            }
        } else if (skipping) {
            if (len > 0 && ('#' == line.buf[0] || ';' == line.buf[0])) {
                if (len != fwrite(line.buf, 1, len, out)) break;
            }
            continue;
        }
        if (len != fwrite(line.buf, 1, len, out)) break;
    }
    if (ferror(c->in)) {
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    if (ferror(out)) {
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
    FILE *fp = nullptr;
    if (0 != VLIBIKvOpenForRewrite(szFile, &fp)) return -1;
    if (nullptr == fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBIStreamGuard in(fp);
    // A bad format would only show once a section is met; refuse it before
    // anything is written.
    if (writeFlag && (1 != VLIBCFileCheckFormat(szFormat) ||
                      (nullptr != szFormat && !VLIBIKvFormatUsable(szFormat)))) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    modify_ctx ctx{fp, szSection, szNewSection, pHash, writeFlag, szFormat, false};
    if (0 != VLIBIFileRewrite(szFile, write_modified, &ctx)) return -1;
    if (!ctx.found) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    return 1;
}
