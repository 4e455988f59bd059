// The web server's PHP settings moved; the old copy would shadow the new one.
#include <cerrno>
#include <unistd.h>

#include "updt_config.h"
#include "vlibc_log.h"

int UpdateUnlinkOldPHPConf(void) {
    int rc = 0;
    if (0 != unlink("/usr/vexo/etc/php.ini") && ENOENT != errno) {
        VLOG(LOG_ERR, "Failed to remove /usr/vexo/etc/php.ini, errno=(%m)");
        rc = -1;
    }
    VLOG(LOG_ERR, "%s, err: %d", __func__, rc);
    return rc;
}
