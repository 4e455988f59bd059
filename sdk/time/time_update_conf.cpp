// Method: the whole file is loaded once, every line is tested with the core
// line matcher (comment lines never match), and when something has to change
// the new content is produced from the loaded copy in one all-or-nothing
// rewrite. When nothing matches a deletion, the file is not touched at all,
// so running the same edit again changes nothing.
#include <cerrno>
#include <cstring>

#include "vlibc_file_text.h"
#include "vexo_time.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"

namespace {

struct Edit {
    VLIBC_FILE_TEXT *file;
    const char *key;
    const char *line;  // null: delete matching lines
    int count;         // lines matched (replace: at most 1 is used)
};

// Whether the line [s, e) (e at its newline or the end) contains the key.
bool line_has_key(char *s, char *e, const char *key) { return 1 == VLIBCFileLineMatchRange(s, e, key, 0); }

int write_edit(FILE *out, void *ctx) {
    Edit *ed = static_cast<Edit *>(ctx);
    char *p = ed->file->p;
    char *end = p + ed->file->n;
    bool replaced = false;
    while (p < end) {
        char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        char *e = nullptr != nl ? nl : end;
        char *next = nullptr != nl ? nl + 1 : end;
        bool hit = (nullptr == ed->line || !replaced) && line_has_key(p, e, ed->key);
        if (!hit) {
            (void)fwrite(p, 1, static_cast<size_t>(next - p), out);
        } else if (nullptr != ed->line) {
            (void)fprintf(out, "%s\n", ed->line);
            replaced = true;
        }
        p = next;
    }
    if (nullptr != ed->line && !replaced) {
        if (!ed->file->endsWithNewline()) (void)fputc('\n', out);
        (void)fprintf(out, "%s\n", ed->line);
    }
    return 0;
}

}  // namespace

int time_update_conf(const char *szKey, const char *szLine) {
    if (nullptr == szKey || '\0' == szKey[0]) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBC_FILE_TEXT file;
    if (0 != VLIBCFileTextLoad(VEXO_NTP_CONF, &file)) {
        VLOG(LOG_ERR, "read %s failed, errno = %d, %s", VEXO_NTP_CONF, errno, strerror(errno));
        return -1;
    }
    Edit ed = {&file, szKey, szLine, 0};
    char *end = file.p + file.n;
    for (char *p = file.p; p < end;) {
        char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        char *e = nullptr != nl ? nl : end;
        if (line_has_key(p, e, szKey)) ++ed.count;
        p = nullptr != nl ? nl + 1 : end;
    }
    if (nullptr == szLine && 0 == ed.count) return 0;
    if (0 != VLIBIFileRewrite(VEXO_NTP_CONF, write_edit, &ed)) return -1;
    return nullptr != szLine ? 1 : ed.count;
}
