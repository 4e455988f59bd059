// The manufacturing utility's settings are not part of a shipped system.
#include <cerrno>
#include <unistd.h>

#include "updt_config.h"
#include "vlibc_log.h"

int UpdateUnlinkManUtil(void) {
    int rc = 0;
    if (0 != unlink("/usr/vexo/etc/manutil.conf") && ENOENT != errno) {
        VLOG(LOG_ERR, "Failed to update [%s], errno=%m", "/usr/vexo/etc/manutil.conf");
        rc = -1;
    }
    VLOG(LOG_ERR, "%s, err: %d", __func__, rc);
    return rc;
}
