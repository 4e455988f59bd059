/*
 * Validates a schedule record, builds its crontab line and writes it under the scheduler's lock
 * without signalling the cron daemon. With blAppend nonzero the line is appended; otherwise it
 * replaces the job found by its command, or is appended when none is found.
 */
#include "crontab_line.h"
#include "sched_lock.h"
#include "vexo_schedule.h"
#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

// Returns 0 for a non-null record that crontab_record_valid accepts; otherwise sets the
// bad-argument code, logs under the name szFunc and returns -1.
int crontab_record_check(const VEXOSCHEDULE *pSchedule, const char *szFunc) {
    if (nullptr == pSchedule) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        VLOGF_AS(LOG_ERR, szFunc, "PVEXOSCHEDULE is NULL");
        return -1;
    }
    if (0 == crontab_record_valid(pSchedule)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        VLOGF_AS(LOG_ERR, szFunc, "time or command error %d,%d,%d,%d,%.*s", pSchedule->startHour, pSchedule->minute,
                 pSchedule->repeatInterval, pSchedule->lastHour, static_cast<int>(sizeof pSchedule->szCommand),
                 pSchedule->szCommand);
        return -1;
    }
    return 0;
}

int VEXOScheduleSetNoHup(PVEXOSCHEDULE pSchedule, int blAppend) {
    if (0 != crontab_record_check(pSchedule, __func__)) return -1;
    char line[VEXO_SCHEDULE_LINE_SIZE];
    if (0 != crontab_line_build(pSchedule, line, sizeof line)) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        VLOGF(LOG_ERR, "time or command error %d,%d,%d,%d,%s", pSchedule->startHour, pSchedule->minute,
              pSchedule->repeatInterval, pSchedule->lastHour, pSchedule->szCommand);
        return -1;
    }
    // The scheduler's sync rewrites the whole file: a line appended while it
    // runs would be lost.
    if (0 != sched_lock()) return -1;
    VLIBCCallGuard unlock(sched_unlock);
    if (0 != blAppend) {
        if (VLIBCFileAddLine(VEXO_CRONTAB_PATH, nullptr, line, VLIBC_LINE_INSERT_AFTER) < 1) {
            VLOGU(LOG_ERR, "Failed to add line in crontab (0x%x)", static_cast<unsigned>(VLIBCErrGet()));
            return -1;
        }
        return 0;
    }
    // crontab_update_crontab takes the held lock again as a nested hold in this process, and with
    // 0 it does not signal crond.
    if (0 != crontab_update_crontab(pSchedule->szCommand, line, 0)) {
        VLOGF(LOG_ERR, "fail to set the schedule to /etc/crontab");
        return -1;
    }
    return 0;
}
