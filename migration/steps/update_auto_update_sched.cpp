// UpdateAutoUpdateSched: the automatic update job runs the new upgrade tool
// on the schedule of the old script. The job's line is changed where it
// stands in one rewrite (cron_job_swap.h); a line of another shape is moved
// as the record it reads as, the new line written before the old one goes,
// so a failure never leaves the appliance without the job.
#include <cstdio>
#include <cstring>

#include "cron_job_swap.h"
#include "updt_config.h"
#include "vexo_schedule.h"
#include "vlibc_log.h"

namespace {
#define AUTOUPDATE_OLD_CMD "/usr/vexo/bin/autoupdate.php"
#define AUTOUPDATE_NEW_CMD "/usr/vexo/sbin/vexoupgrade --fetch-all"
}  // namespace

int UpdateAutoUpdateSched(void) {
    VEXOSCHEDULE sch;
    memset(&sch, 0, sizeof(sch));
    if (1 != VEXOScheduleGet(AUTOUPDATE_OLD_CMD, &sch)) {
        return 0;
    }
    int rc = cron_job_swap_command(AUTOUPDATE_OLD_CMD, AUTOUPDATE_NEW_CMD, 1);
    if (1 == rc) {
        return 0;
    }
    if (rc < 0) {
        VLOG(LOG_ERR, "Fail to set autoupdate schedule. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(),
             VLIBCErrGetFile() ? VLIBCErrGetFile() : "", (int)VLIBCErrGetLine());
        return -1;
    }
    (void)snprintf(sch.szCommand, sizeof(sch.szCommand), "%s", AUTOUPDATE_NEW_CMD);
    if (0 != VEXOScheduleSet(&sch, 0)) {
        VLOG(LOG_ERR, "Fail to set autoupdate schedule. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(),
             VLIBCErrGetFile() ? VLIBCErrGetFile() : "", (int)VLIBCErrGetLine());
        return -1;
    }
    if (0 != VEXOScheduleRemove(AUTOUPDATE_OLD_CMD)) {
        VLOG(LOG_ERR, "Fail to remove autoupdate schedule. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(),
             VLIBCErrGetFile() ? VLIBCErrGetFile() : "", (int)VLIBCErrGetLine());
        return -1;
    }
    return 0;
}
