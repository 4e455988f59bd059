// Method: the crontab is read once and cut into lines; each command, in
// order, takes the first line still there that contains it (comment lines
// never do, as for one removal), and the lines left are written back byte
// for byte in one rewrite. The result is what one removal per command would
// leave, at the cost of one.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "crontab_line.h"
#include "sched_lock.h"
#include "vexo_schedule.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

namespace {

struct crontab_text {
    char *p = nullptr;
    size_t n = 0;
    crontab_text() = default;
    crontab_text(const crontab_text &) = delete;
    crontab_text &operator=(const crontab_text &) = delete;
    ~crontab_text() { free(p); }
};

enum : unsigned char { LINE_KEEP = 0, LINE_DROP = 1, LINE_REPLACE = 2 };

struct keep_ctx {
    const crontab_text *text;
    const unsigned char *drop;  // per line: LINE_*
    const char *replace;        // the line written for LINE_REPLACE
};

int write_kept(FILE *out, void *pv) {
    const keep_ctx *c = static_cast<const keep_ctx *>(pv);
    const char *end = c->text->p + c->text->n;
    size_t no = 0;
    for (const char *line = c->text->p; line < end; ++no) {
        const char *nl = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        const char *next = nullptr != nl ? nl + 1 : end;
        bool ok = true;
        if (LINE_KEEP == c->drop[no]) {
            ok = static_cast<size_t>(next - line) == fwrite(line, 1, static_cast<size_t>(next - line), out);
        } else if (LINE_REPLACE == c->drop[no]) {
            ok = EOF != fputs(c->replace, out) && EOF != fputc('\n', out);
        }
        if (!ok) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
        line = next;
    }
    return 0;
}

// The one rewrite behind the removals and the replacement: each command in
// turn takes the first job line still there that contains it (cron's
// comments never do); that line is dropped, or, with szReplace, replaced
// where it stands. *pHit (may be null) tells whether a line was taken.
// Returns 0; -1 with the code set (logged under szFunc).
int edit_jobs(FILE *src, const char *const *pszCommands, int nCommands, const char *szReplace, int *pHit,
              const char *szFunc) {
    struct stat st;
    if (0 != fstat(fileno(src), &st) || S_ISDIR(st.st_mode)) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        VLOGF_AS(LOG_ERR, szFunc, "fail to remove schedule to /etc/crontab");
        return -1;
    }
    crontab_text text;
    size_t cap = 0;
    {
        FILE *mem = open_memstream(&text.p, &cap);
        if (nullptr == mem) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        char buf[65536];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, src)) > 0) {
            if (got != fwrite(buf, 1, got, mem)) break;
        }
        bool bad = 0 != ferror(src) || 0 != ferror(mem);
        if (0 != fclose(mem) || bad) {
            VLIBC_SET_ERR(VLIBC_ERR_READ);
            VLOGF_AS(LOG_ERR, szFunc, "fail to remove schedule to /etc/crontab");
            return -1;
        }
        text.n = cap;
    }
    // The lines, each as a terminated copy for the match.
    size_t nLines = 0;
    for (size_t i = 0; i < text.n; ++i)
        nLines += ('\n' == text.p[i]) ? 1 : 0;
    if (text.n > 0 && '\n' != text.p[text.n - 1]) ++nLines;
    unsigned char *drop = static_cast<unsigned char *>(calloc(nLines + 1, 1));
    char **lines = static_cast<char **>(calloc(nLines + 1, sizeof(char *)));
    struct guard {
        unsigned char *drop;
        char **lines;
        size_t n;
        ~guard() {
            for (size_t i = 0; nullptr != lines && i < n; ++i)
                free(lines[i]);
            free(lines);
            free(drop);
        }
    } g{drop, lines, nLines};
    if (nullptr == drop || nullptr == lines) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    const char *end = text.p + text.n;
    size_t no = 0;
    for (const char *line = text.p; line < end; ++no) {
        const char *nl = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        const char *next = nullptr != nl ? nl + 1 : end;
        lines[no] = strndup(line, static_cast<size_t>(next - line));
        if (nullptr == lines[no]) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        line = next;
    }
    bool changed = false;
    for (int c = 0; c < nCommands; ++c) {
        for (size_t i = 0; i < nLines; ++i) {
            if (LINE_KEEP == drop[i] && !crontab_line_is_comment(lines[i], lines[i] + strlen(lines[i])) &&
                1 == VLIBCFileLineMatch(lines[i], pszCommands[c], 0)) {
                // Only a line the lookup buffer holds is replaced.
                if (nullptr != szReplace && strcspn(lines[i], "\n") > CRONTAB_LOOKUP_SIZE - 1) {
                    VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
                    return -1;
                }
                drop[i] = nullptr != szReplace ? LINE_REPLACE : LINE_DROP;
                changed = true;
                break;
            }
        }
    }
    if (nullptr != pHit) *pHit = changed ? 1 : 0;
    keep_ctx ctx{&text, drop, szReplace};
    if (changed && 0 != VLIBCFileRewrite(VEXO_CRONTAB_PATH, nullptr, write_kept, &ctx)) {
        VLOGF_AS(LOG_ERR, szFunc, "fail to remove schedule to /etc/crontab");
        return -1;
    }
    return 0;
}

}  // namespace

int crontab_replace_job(const char *szPattern, const char *szLine) {
    if (0 != sched_lock()) return -1;
    VLIBCCallGuard unlock(sched_unlock);
    VLIBCFileGuard src(fopen(VEXO_CRONTAB_PATH, "re"));
    if (nullptr == src.fp) {
        if (ENOENT == errno) return 0;
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    int hit = 0;
    const char *const one[] = {szPattern};
    if (0 != edit_jobs(src.fp, one, 1, szLine, &hit, "crontab_update_crontab")) return -1;
    return hit;
}

int VEXOScheduleRemoveMany(const char *const *pszCommands, int nCommands, int blReread) {
    if (nCommands < 0 || (nCommands > 0 && nullptr == pszCommands)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (int i = 0; i < nCommands; ++i) {
        // An empty pattern is contained in every line.
        if (nullptr == pszCommands[i] || '\0' == pszCommands[i][0]) {
            VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
            return -1;
        }
    }
    if (0 == nCommands) return 0;
    if (0 != sched_lock()) return -1;
    VLIBCCallGuard unlock(sched_unlock);
    VLIBCFileGuard src(fopen(VEXO_CRONTAB_PATH, "re"));
    if (nullptr == src.fp) {
        // No crontab: what one removal does with that (it creates an empty
        // one) is done by one removal.
        if (ENOENT == errno)
            return 1 == blReread ? VEXOScheduleRemove(pszCommands[0]) : VEXOScheduleRemoveNoHup(pszCommands[0]);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        VLOGF(LOG_ERR, "fail to remove schedule to /etc/crontab");
        return -1;
    }
    if (0 != edit_jobs(src.fp, pszCommands, nCommands, nullptr, nullptr, "VEXOScheduleRemoveMany")) return -1;
    // The cron daemon ignores a crontab that others can write.
    chmod(VEXO_CRONTAB_PATH, 0644);
    if (1 == blReread && 0 != crontab_hup_crond()) {
        VLOGF(LOG_ERR, "Failed to hup crond");
    }
    return 0;
}
