// The time service switched from a periodic ntpdate to the ntpd daemon; the
// user's on/off choice moves to the new key.
#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

int UpdateNtpToNtpd(void) {
    char szValue[32];
    int rc = 0;
    if (VLIBCFileGetKeyValue(VLIBC_INFO_FILE, "run_ntpdate", szValue, sizeof szValue, 0) < 1) {
        VLOG_LIBERR("Failed to get run_ntpdate in /etc/vexoinfo.conf.");
    } else {
        if (0 != VLIBCINFOSetKeyValue("run_ntpd", szValue)) {
            VLOG_LIBERR("Failed to add run_ntpd in /etc/vexoinfo.conf.");
            rc = -1;
        }
        if (VLIBCFileRemoveKey(VLIBC_INFO_FILE, "run_ntpdate") < 0) {
            VLOG_LIBERR("Failed to remove run_ntpdate in /etc/vexoinfo.conf.");
            rc = -1;
        }
    }
    VLOG(LOG_ERR, "updater: %s, err=%d", "UpdateNtpToNtpd", rc);
    return rc;
}
