/*
 * Rewrites a file through VLIBCFileRewrite, dropping every line that VLIBIKvFindKeyLine finds for
 * the key; the temporary output is produced by write_without_key. The source is opened and its
 * status taken before the rewrite. The context carries the open stream, the key and its length,
 * and it counts the removed lines. The result is that count, 0 when the key is absent, or -1.
 */
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_io.h"
#include "vlibi_kv_line.h"

namespace {

struct remove_key_ctx {
    FILE *in;
    const char *key;
    size_t keyLen;
    int removed;
};

int write_without_key(FILE *out, void *arg) {
    remove_key_ctx *c = static_cast<remove_key_ctx *>(arg);
    VLIBIFileBuf file;
    if (0 != file.load(c->in)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    const char *end = file.p + file.n;
    const char *run = file.p;
    int rc = 0;
    const char *next = nullptr;
    // Each found line ends the stretch copied verbatim from run, and next is where both the next
    // search and the next stretch begin.
    for (const char *line = VLIBIKvFindKeyLine(file.p, end, c->key, c->keyLen, &next); 0 == rc && nullptr != line;
         line = VLIBIKvFindKeyLine(next, end, c->key, c->keyLen, &next)) {
        ++c->removed;
        rc = VLIBIKvWriteRun(out, run, line);
        run = next;
    }
    if (0 == c->removed) {
        // Nothing to drop: the rewrite is abandoned and the file keeps its
        // inode and modification time.
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return -1;
    }
    if (0 == rc) rc = VLIBIKvWriteRun(out, run, end);
    if (0 != rc || 0 != ferror(out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace

int VLIBCFileRemoveKey(const char *szFile, const char *szKey) {
    if (nullptr == szFile || nullptr == szKey) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBIKvRewriteSource src;
    if (0 != src.open(szFile, true)) return -1;
    remove_key_ctx ctx{src.in.fp, szKey, strlen(szKey), 0};
    if (0 != VLIBCFileRewrite(szFile, src.status(), write_without_key, &ctx)) {
        if (0 == ctx.removed && VLIBC_ERR_NOT_FOUND == VLIBCErrGet()) return 0;
        return -1;
    }
    return ctx.removed;
}
