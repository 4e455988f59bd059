/*
 * Replaces a crontab job's command where its line stands: the line VLIBCFileGetLine finds for the
 * old command is parsed past its six leading fields, the command field must start with the old
 * command as a whole word, and the line is rebuilt from its untouched prefix plus the new command
 * before the crontab rewrite.
 */
#include "cron_job_swap.h"

#include <cstdio>
#include <cstring>

#include "vexo_schedule.h"
#include "vlibc_lines.h"

namespace {
#define CRONTAB_FILE "/etc/crontab"
enum : size_t { kLineSize = 1024 };
enum : int { kFieldsBeforeCommand = 6 };

bool blank(char c) { return ' ' == c || '\t' == c; }

bool swapped_line(const char *szLine, const char *szOld, const char *szNew, char *szOut, size_t cbOut) {
    const char *p = szLine;
    // Each pass skips blanks and then one field; a line with fewer than six fields before its
    // command is no match.
    for (int field = 0; field < kFieldsBeforeCommand; ++field) {
        while (blank(*p)) {
            ++p;
        }
        if ('\0' == *p) {
            return false;
        }
        while ('\0' != *p && !blank(*p)) {
            ++p;
        }
    }
    while (blank(*p)) {
        ++p;
    }
    const size_t n = strlen(szOld);
    // Whole-word match: old "backup" against command "backup.sh -x" fails, since p[n] is '.',
    // neither blank nor NUL.
    if (0 != strncmp(p, szOld, n) || ('\0' != p[n] && !blank(p[n]))) {
        return false;
    }
    // The prefix keeps the schedule fields, the user and the blanks before the command exactly as
    // they were; a rebuilt line that does not fit cbOut counts as no match.
    int w = snprintf(szOut, cbOut, "%.*s%s", static_cast<int>(p - szLine), szLine, szNew);
    return w > 0 && static_cast<size_t>(w) < cbOut;
}
}  // namespace

int cron_job_swap_command(const char *szOldCmd, const char *szNewCmd, int blReread) {
    char szLine[kLineSize];
    char szNew[kLineSize];
    if (VLIBCFileGetLine(CRONTAB_FILE, szOldCmd, szLine, sizeof szLine, 0) <= 0 ||
        !swapped_line(szLine, szOldCmd, szNewCmd, szNew, sizeof szNew)) {
        return 0;
    }
    return 0 == crontab_update_crontab(szOldCmd, szNew, blReread) ? 1 : -1;
}
