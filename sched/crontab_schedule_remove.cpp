/*
 * Refuses a null command with a bad-argument code; otherwise any non-zero result of
 * crontab_update_crontab is logged and returned as -1.
 */
#include "vexo_schedule.h"
#include "vlibc_log.h"

int VEXOScheduleRemove(const char *szCommand) {
    if (nullptr == szCommand) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 != crontab_update_crontab(szCommand, nullptr, 1)) {
        VLOGF(LOG_ERR, "fail to remove schedule to /etc/crontab");
        return -1;
    }
    return 0;
}
