// MigrateCheckDomainConf: a model that no longer supports Windows domains
// leaves the domain it was joined to, by joining the workgroup "WorkGroup".
#include <cstring>

#include "updt_config.h"
#include "vexo_wins.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {
// The wait given to the exclusive, non-blocking lock of the information file taken at the end.
constexpr int kLockWaitSeconds = 5;
}

int MigrateCheckDomainConf(void) {
    char szSupport[16] = "";
    // Only a factory value of exactly "yes" counts as support; a missing key or a read error
    // counts as unsupported.
    int isSupport =
        (VLIBCFileGetKeyValue(VLIBC_INFO_DEFAULT_FILE, "supportdomain", szSupport, sizeof szSupport, 0) > 0 &&
         0 == strcmp(szSupport, "yes"))
            ? 1
            : 0;
    WINI_INFO info;
    int isEnabled = 0;
    // A failed query leaves isEnabled at 0, so the step skips rather than leave a domain it could
    // not confirm.
    if (0 != WINIQuery1(&info)) {
        VLOG_LIBERR("Failed to WINIQuery1.");
    } else {
        isEnabled = (0 != info.blDomainEnabled) ? 1 : 0;
    }
    // Acts only when unsupported and enabled: support "yes" skips, and so does an absent key with
    // enabled 0.
    if (0 != isSupport || 0 == isEnabled) {
        VLOG(LOG_ERR, "[%s] Skip removing domain config (is_support: %d, is_enabled: %d)", __func__, isSupport,
             isEnabled);
        return 0;
    }
    if (0 != wins_join1("WorkGroup", "", "")) {
        VLOG_LIBERR("Failed to clear domain info, errno=");
        VLOG(LOG_ERR, "[%s] %s to removing config of domain", __func__, "Failed");
        return -1;
    }
    // From here failures are only logged: the workgroup is already joined, so the step still
    // returns 0.
    if (0 != VLIBCINFOSetKeyValue("domainjoined", "no")) {
        VLOG_LIBERR("set domain config fail, errno=");
    }
    // When the lock is not taken within the wait, enableduserhome is left as it was.
    if (0 == VLIBCFileLock(VLIBC_LOCK_VEXOINFO | VLIBC_LOCK_EX_NB, kLockWaitSeconds)) {
        (void)VLIBCFileSetKeyValue(VLIBC_INFO_FILE, "enableduserhome", "no", "%s=\"%s\"\n");
        VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO);
    }
    VLOG(LOG_ERR, "[%s] %s to removing config of domain", __func__, "Success");
    return 0;
}
