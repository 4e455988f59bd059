// UpdatePowerOffTask: power-off crontab jobs run the feasibility check
// instead of powering off at once, on the same schedule.
//
// Each job's new line is added before its old line goes, so a failure in
// between leaves the old job (or both), never neither; the next run then
// only removes the old one.
#include <cstdio>
#include <cstring>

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
        (void)snprintf(sch.szCommand, sizeof(sch.szCommand), "%s", VEXO_POWEROFF_CHECK);
        // Appended: several power-off jobs each keep their own line. A run
        // cut between the append and the removal left this check job
        // already: it is not added twice.
        if (!check_job_exists(sch) && 0 != VEXOScheduleSetNoHup(&sch, 1)) {
            return -1;
        }
        if (0 != VEXOScheduleRemoveNoHup(POWEROFF_OLD_CMD)) {
            return -1;
        }
    }
    return -1;
}
