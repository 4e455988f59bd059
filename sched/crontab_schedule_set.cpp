/*
 * Checks a schedule, writes its crontab line, then signals the cron daemon to reread it.
 */
#include "crontab_line.h"
#include "vexo_schedule.h"
#include "vlibc_log.h"

int VEXOScheduleSet(PVEXOSCHEDULE pSchedule, int blAppend) {
    if (0 != crontab_record_check(pSchedule, __func__)) return -1;
    if (0 != VEXOScheduleSetNoHup(pSchedule, blAppend)) return -1;
    if (0 != crontab_hup_crond()) VLOGU(LOG_ERR, "Failed to hup crond");
    return 0;
}
