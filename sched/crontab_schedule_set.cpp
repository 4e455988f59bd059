#include "crontab_line.h"
#include "vexo_schedule.h"
#include "vlibc_log.h"

int VEXOScheduleSet(PVEXOSCHEDULE pSchedule, int blAppend) {
    if (nullptr == pSchedule) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        VLOGF(LOG_ERR, "PVEXOSCHEDULE is NULL");
        return -1;
    }
    if (0 == crontab_record_valid(pSchedule)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        VLOGF(LOG_ERR, "time or command error %d,%d,%d,%d,%.*s", pSchedule->startHour, pSchedule->minute,
              pSchedule->repeatInterval, pSchedule->lastHour, static_cast<int>(sizeof pSchedule->szCommand),
              pSchedule->szCommand);
        return -1;
    }
    if (0 != VEXOScheduleSetNoHup(pSchedule, blAppend)) return -1;
    if (0 != crontab_hup_crond()) VLOGU(LOG_ERR, "Failed to hup crond");
    return 0;
}
