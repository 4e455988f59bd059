// The time service switched from a periodic ntpdate to the ntpd daemon; the
// user's on/off choice moves to the new key.
#include "info_key_move.h"
#include "vlibc_log.h"

int UpdateNtpToNtpd(void) {
    int rc = info_key_move("run_ntpdate", "run_ntpd", "");
    VLOG(LOG_ERR, "updater: %s, err=%d", "UpdateNtpToNtpd", rc);
    return rc;
}
