// Every boot before the network starts: the number of LAN ports belongs to
// the hardware, so the factory value always wins over the live one.
#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

int MigrateCheckInfoMaxLanPort(void) {
    char szValue[32];
    int rc = -1;
    if (VLIBCFileGetKeyValue(VLIBC_INFO_DEFAULT_FILE, "maxlanport", szValue, sizeof szValue, 0) < 1) {
        VLOG_LIBERR("[%s] failed to get maxlanport from /etc.defaults/vexoinfo.conf errno=", __func__);
    } else if (0 != VLIBCINFOSetKeyValue("maxlanport", szValue)) {
        VLOG_LIBERR("[%s] failed to set maxlanport(%s) into /etc/vexoinfo.conf errno=", __func__, szValue);
    } else {
        rc = 0;
    }
    VLOG(LOG_ERR, "[%s] %s !", __func__, 0 == rc ? "Success" : "Failed");
    return rc;
}
