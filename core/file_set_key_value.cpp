#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_io.h"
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
    VLIBIFileBuf file;
    if (nullptr != c->in && 0 != file.load(c->in)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    bool replaced = false;
    const char *end = file.p + file.n;
    const char *run = file.p;  // start of the stretch copied as it is
    int rc = 0;
    const char *next = nullptr;
    for (const char *line = VLIBIKvFindKeyLine(file.p, end, c->key, c->keyLen, &next); 0 == rc && nullptr != line;
         line = VLIBIKvFindKeyLine(next, end, c->key, c->keyLen, &next)) {
        rc = VLIBIKvWriteRun(out, run, line);
        run = next;
        if (0 == rc && !replaced) {
            replaced = true;
            // The line keeps its own spelling of the key (blanks and quotes
            // included); only the value changes.
            VLIBI_SPAN raw = VLIBIKvRawKey(line, static_cast<size_t>(next - line));
            rc = VLIBIKvWriteLine(out, c->format, raw.p, raw.n, c->value, valueLen);
        }
    }
    if (0 == rc) rc = VLIBIKvWriteRun(out, run, end);
    if (0 == rc && !replaced) {
        if (!file.endsWithNewline()) (void)putc('\n', out);
        rc = VLIBIKvWriteLine(out, c->format, c->key, c->keyLen, c->value, valueLen);
    }
    if (0 != rc || 0 != ferror(out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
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
    VLIBIKvRewriteSource src;
    if (0 != src.open(szFile, false)) return -1;
    set_key_ctx ctx{src.in.fp, szKey, strlen(szKey), szValue, szFormat};
    if (0 != VLIBCFileRewrite(szFile, src.status(), write_set_key, &ctx)) return -1;
    return 1;
}
