#include <cstring>

#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibi_file_rewrite.h"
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
    VLIBILineBuf line;
    ssize_t n;
    while ((n = line.read(c->in)) >= 0) {
        const size_t len = static_cast<size_t>(n);
        if (VLIBIKvLineIsKey(line.buf, len, c->key, c->keyLen)) {
            ++c->removed;
            continue;
        }
        if (len != fwrite(line.buf, 1, len, out)) break;
    }
    if (ferror(c->in) || ferror(out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    if (0 == c->removed) {
        // Nothing to drop: the rewrite is abandoned and the file keeps its
        // inode and modification time.
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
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
    FILE *fp = nullptr;
    if (0 != VLIBIKvOpenForRewrite(szFile, &fp)) return -1;
    if (nullptr == fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBIStreamGuard in(fp);
    remove_key_ctx ctx{fp, szKey, strlen(szKey), 0};
    if (0 != VLIBIFileRewrite(szFile, write_without_key, &ctx)) {
        if (0 == ctx.removed && VLIBC_ERR_NOT_FOUND == VLIBCErrGet() && !ferror(fp)) return 0;
        return -1;
    }
    return ctx.removed;
}
