// Drops two kinds of obsolete line from the system crontab: the database
// vacuum job and the removal of the old HTML logs. Every line that holds
// either text goes, comment lines included.
//
// Method: each filter loads "/etc/crontab", and only when some line holds its
// text writes the remaining lines through the core rewrite routine (a
// temporary file beside the crontab, renamed over it), so cron never reads a
// half-written file, no scratch file is left where other users could reach
// it, and a second run finds nothing to do and leaves the file as it is. Kept
// lines are written as they were, each ending in a newline. A missing crontab
// stays missing.
#include <cerrno>
#include <cstring>

#include "vlibc_file_text.h"
#include "updt_config.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"

namespace {

constexpr const char *kCrontab = "/etc/crontab";

struct Filter {
    const VLIBC_FILE_TEXT *file;
    const char *text;
};

bool line_holds(const char *p, const char *e, const char *text) {
    return nullptr != memmem(p, static_cast<size_t>(e - p), text, strlen(text));
}

int write_kept(FILE *out, void *ctx) {
    const Filter *f = static_cast<const Filter *>(ctx);
    const char *p = f->file->p;
    const char *end = p + f->file->n;
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *e = nullptr != nl ? nl : end;
        if (!line_holds(p, e, f->text)) {
            (void)fwrite(p, 1, static_cast<size_t>(e - p), out);
            (void)fputc('\n', out);
        }
        p = nullptr != nl ? nl + 1 : end;
    }
    return 0;
}

enum FilterResult { kFiltered, kReadFailed, kWriteFailed };

FilterResult drop_lines_holding(const char *text) {
    VLIBC_FILE_TEXT file;
    if (0 != VLIBCFileTextLoad(kCrontab, &file)) {
        return ENOENT == errno ? kFiltered : kReadFailed;
    }
    bool any = false;
    const char *end = file.p + file.n;
    for (const char *p = file.p; p < end && !any;) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *e = nullptr != nl ? nl : end;
        any = line_holds(p, e, text);
        p = nullptr != nl ? nl + 1 : end;
    }
    if (!any) return kFiltered;
    Filter f = {&file, text};
    return 0 == VLIBIFileRewrite(kCrontab, write_kept, &f) ? kFiltered : kWriteFailed;
}

}  // namespace

int UpdateCrondConf(void) {
    if (kFiltered != drop_lines_holding("vacuumdb")) {
        VLOG(LOG_ERR, "Failed to remove vacuumdb from crontab.");
    }
    switch (drop_lines_holding("/bin/rm -f /var/log/*.html")) {
        case kReadFailed:
            VLOG(LOG_ERR, "Failed to remove \"rm -f /var/log/\\*.html\" from crontab.");
            break;
        case kWriteFailed:
            VLOG(LOG_ERR, "Failed to remove \"rm -f /var/log/*.html\" from crontab.");
            break;
        case kFiltered:
            break;
    }
    VLOG(LOG_ERR, "%s", __func__);
    return 0;
}
