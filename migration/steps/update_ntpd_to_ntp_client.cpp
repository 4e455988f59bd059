// The appliance can now also serve time: the old ntpd switch becomes the
// client switch, and the new server switch starts off.
#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

int UpdateNtpdToNtpClient(void) {
    char szValue[32];
    int rc = 0;
    if (VLIBCFileGetKeyValue(VLIBC_INFO_FILE, "run_ntpd", szValue, sizeof szValue, 0) < 1) {
        VLOG_LIBERR("Failed to get run_ntpd in /etc/vexoinfo.conf. ");
    } else {
        if (0 != VLIBCINFOSetKeyValue("run_ntp_client", szValue)) {
            VLOG_LIBERR("Failed to add run_ntp_client in /etc/vexoinfo.conf. ");
            rc = -1;
        }
        if (VLIBCFileRemoveKey(VLIBC_INFO_FILE, "run_ntpd") < 0) {
            VLOG_LIBERR("Failed to remove run_ntpd in /etc/vexoinfo.conf. ");
            rc = -1;
        }
    }
    if (0 != VLIBCINFOSetKeyValue("run_ntp_server", "no")) {
        VLOG_LIBERR("Failed to add run_ntp_server in /etc/vexoinfo.conf. ");
        rc = -1;
    }
    return rc;
}
