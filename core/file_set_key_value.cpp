#include <cstring>

#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibi_file_rewrite.h"
#include "vlibi_kv_line.h"

namespace {

struct set_key_ctx {
    FILE *in;  // the current file, or null when it is being created
    const char *key;
    size_t keyLen;
    const char *value;
    const char *format;
};

// Copies the file, putting the new line in place of the first key line of
// the key and dropping the later ones; appends it when the key was not met.
int write_set_key(FILE *out, void *arg) {
    const set_key_ctx *c = static_cast<const set_key_ctx *>(arg);
    const size_t valueLen = strlen(c->value);
    bool replaced = false;
    bool endsWithNewline = true;
    bool empty = true;
    if (nullptr != c->in) {
        VLIBILineBuf line;
        ssize_t n;
        while ((n = line.read(c->in)) >= 0) {
            const size_t len = static_cast<size_t>(n);
            empty = false;
            endsWithNewline = len > 0 && '\n' == line.buf[len - 1];
            if (VLIBIKvLineIsKey(line.buf, len, c->key, c->keyLen)) {
                if (replaced) continue;
                replaced = true;
                // The line keeps its own spelling of the key (blanks and
                // quotes included); only the value changes.
                VLIBI_SPAN raw = VLIBIKvRawKey(line.buf, len);
                if (0 != VLIBIKvWriteLine(out, c->format, raw.p, raw.n, c->value, valueLen)) break;
                continue;
            }
            if (len != fwrite(line.buf, 1, len, out)) break;
        }
        if (ferror(c->in) || ferror(out)) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (!replaced) {
        if (!empty && !endsWithNewline) putc('\n', out);
        if (0 != VLIBIKvWriteLine(out, c->format, c->key, c->keyLen, c->value, valueLen)) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int VLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat) {
    if (nullptr == szFile || nullptr == szKey || nullptr == szValue) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (nullptr == szFormat) szFormat = VLIBI_KV_DEFAULT_FORMAT;
    // A newline in the key or value would smuggle a line of its own into the
    // file, and a format with other conversions would read missing arguments.
    if (!VLIBIKvFormatUsable(szFormat) || VLIBIKvHasNewline(szKey) || VLIBIKvHasNewline(szValue)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    FILE *fp = nullptr;
    if (0 != VLIBIKvOpenForRewrite(szFile, &fp)) return -1;
    VLIBIStreamGuard in(fp);
    set_key_ctx ctx{fp, szKey, strlen(szKey), szValue, szFormat};
    if (0 != VLIBIFileRewrite(szFile, write_set_key, &ctx)) return -1;
    return 1;
}
