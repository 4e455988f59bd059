// UpdatePowerOffTask: power-off crontab jobs run the feasibility check
// instead of powering off at once, on the same schedule.
//
// Each job's line becomes the check's line in one rewrite (cron_job_swap.h),
// so a cut leaves either line, never both or neither, and a run after it
// only converts the jobs still left. A line of another shape is moved as the record it reads
// as: the check job added before the old line goes, never added twice.
#include <cstdio>
#include <cstring>

#include "cron_job_swap.h"
#include "updt_config.h"
#include "vexo_schedule.h"
#include "vexosched.h"
#include "vlibc_log.h"

namespace {
#define POWEROFF_OLD_CMD "/sbin/poweroff"
enum : int { POWEROFF_MAX_LINES = 4096 };

// Whether the first check job has this schedule.
bool check_job_exists(const VEXOSCHEDULE &sch) {
    VEXOSCHEDULE have;
    memset(&have, 0, sizeof(have));
    return 1 == VEXOScheduleGet(VEXO_POWEROFF_CHECK, &have) && have.dayMask == sch.dayMask &&
           have.startHour == sch.startHour && have.repeatInterval == sch.repeatInterval &&
           have.lastHour == sch.lastHour && have.minute == sch.minute;
}

}  // namespace

int UpdatePowerOffTask(void) {
    for (int i = 0; i < POWEROFF_MAX_LINES; ++i) {
        VEXOSCHEDULE sch;
        memset(&sch, 0, sizeof(sch));
        int rc = VEXOScheduleGet(POWEROFF_OLD_CMD, &sch);
        if (rc < 0) {
            VLOG(LOG_ERR, "Failed to get poweroff task");
            return -1;
        }
        if (0 == rc) {
            return 0;
        }
        // A check job of this schedule first in the crontab: an earlier run
        // of the two-line kind was cut after adding it, so the old job goes.
        (void)snprintf(sch.szCommand, sizeof(sch.szCommand), "%s", VEXO_POWEROFF_CHECK);
        if (check_job_exists(sch)) {
            if (0 != VEXOScheduleRemoveNoHup(POWEROFF_OLD_CMD)) {
                return -1;
            }
            continue;
        }
        rc = cron_job_swap_command(POWEROFF_OLD_CMD, VEXO_POWEROFF_CHECK, 0);
        if (rc < 0) {
            return -1;
        }
        if (1 == rc) {
            continue;
        }
        if (0 != VEXOScheduleSetNoHup(&sch, 1)) {
            return -1;
        }
        if (0 != VEXOScheduleRemoveNoHup(POWEROFF_OLD_CMD)) {
            return -1;
        }
    }
    return -1;
}
