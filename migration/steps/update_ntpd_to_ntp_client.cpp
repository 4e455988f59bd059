// The appliance can now also serve time: the old ntpd switch becomes the
// client switch, and the new server switch starts off.
#include "info_key_move.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

int UpdateNtpdToNtpClient(void) {
    int rc = info_key_move("run_ntpd", "run_ntp_client", " ");
    if (0 != VLIBCINFOSetKeyValue("run_ntp_server", "no")) {
        VLOG_LIBERR("Failed to add run_ntp_server in /etc/vexoinfo.conf. ");
        rc = -1;
    }
    return rc;
}
