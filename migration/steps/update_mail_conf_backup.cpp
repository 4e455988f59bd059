// UpdateMailConfBackup: the old mail server's files are kept aside for the
// mail package, which takes its settings over from them.
#include "updt_config.h"
#include "vlibc_exec.h"
#include "vlibc_log.h"

namespace {
#define MAIL_OLD_CONF_DIR "/usr/vexo/etc/packages/Postbox/OldConf/"
}

int UpdateMailConfBackup(void) {
    if (0 != VLIBCExec("/bin/sh", "-c", "/bin/mkdir -p /usr/vexo/etc/packages/Postbox/OldConf > /dev/null 2>&1")) {
        VLOG(LOG_ERR, "backup aliases failed.");
    }
    if (0 != VLIBCExec("/bin/cp", "/usr/vexo/maildepot/etc/aliases", MAIL_OLD_CONF_DIR)) {
        VLOG(LOG_ERR, "backup aliases failed.");
    }
    if (0 != VLIBCExec("/bin/cp", "/usr/vexo/maildepot/etc/main.cf", MAIL_OLD_CONF_DIR)) {
        VLOG(LOG_ERR, "backup main.cf failed.");
    }
    if (0 != VLIBCExec("/bin/cp", "/usr/vexo/maildepot/etc/master.cf", MAIL_OLD_CONF_DIR)) {
        VLOG(LOG_ERR, "backup master.cf failed.");
    }
    if (0 != VLIBCExec("/bin/cp", "/usr/vexo/maildepot/etc/dovecot.conf", MAIL_OLD_CONF_DIR)) {
        VLOG(LOG_ERR, "backup dovecot.conf failed.");
    }
    return 0;
}
