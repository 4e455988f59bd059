#include <sys/stat.h>

#include "crontab_line.h"
#include "sched_lock.h"
#include "vexo_schedule.h"
#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

namespace {

unsigned code() { return static_cast<unsigned>(VLIBCErrGet()); }

}  // namespace

int crontab_update_crontab(const char *szPattern, const char *szLine, int blReread) {
    // An empty pattern is contained in every line: it would replace or
    // delete whatever job comes first.
    if (nullptr == szPattern || '\0' == szPattern[0]) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    // Found and rewritten under one hold, as every other crontab writer.
    if (0 != sched_lock()) return -1;
    VLIBCCallGuard unlock(sched_unlock);
    if (nullptr != szLine) {
        // The job line is replaced where it stands, skipping cron's
        // comments (the line edit would replace an indented comment that
        // names the command and leave the job beside the new line).
        const int replaced = crontab_replace_job(szPattern, szLine);
        if (replaced < 0) {
            VLOGU(LOG_ERR, "Failed to set line in crontab (0x%x)", code());
            return -1;
        }
        if (0 == replaced && VLIBCFileAddLine(VEXO_CRONTAB_PATH, nullptr, szLine, VLIBC_LINE_INSERT_AFTER) < 1) {
            VLOGU(LOG_ERR, "Failed to add line in crontab (0x%x)", code());
            return -1;
        }
    } else {
        // The removal skips cron's comments, indented ones too (the line
        // edit would delete such a comment and leave the job); with no
        // crontab at all the line edit does what a removal does then.
        struct stat st;
        const bool present = 0 == lstat(VEXO_CRONTAB_PATH, &st);
        const char *const one[] = {szPattern};
        if ((present ? VEXOScheduleRemoveMany(one, 1, 0) : VLIBCFileSetLine(VEXO_CRONTAB_PATH, szPattern, nullptr, 0)) <
            0) {
            VLOGU(LOG_ERR, "Failed to remove line in crontab (0x%x)", code());
            return -1;
        }
    }
    // The cron daemon ignores a crontab that others can write.
    chmod(VEXO_CRONTAB_PATH, 0644);
    if (1 == blReread && 0 != crontab_hup_crond()) {
        VLOGU(LOG_ERR, "Failed to hup crond");
    }
    return 0;
}
