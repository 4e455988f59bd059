// Every boot before the volumes are assembled: the appliance counts as not
// configured until an installation has left its marker.
#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

int MigrateSetConfigureToNo(void) {
    if (1 == VLIBCFileIsRegular("/.WEBINST_OK") || 1 == VLIBCFileIsRegular("/.GRINST_OK")) {
        return 0;
    }
    if (0 != VLIBCINFOSetKeyValue("configured", "no")) {
        VLOG(LOG_ERR, "[%s] Failed to set 'configured' of /etc/vexoinfo.conf to no", __func__);
        return -1;
    }
    VLOG(LOG_ERR, "[%s] Success to set 'configured' of /etc/vexoinfo.conf to no", __func__);
    return 0;
}
