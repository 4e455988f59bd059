/*
 * Sets a key in VLIBC_INFO_FILE as key="value" while holding the VEXOINFO file lock. The lock is
 * released even when the write fails, and the function returns 0 or -1.
 */
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {
constexpr int kLockWaitSeconds = 5;
}

int VLIBCINFOSetKeyValue(const char *szKey, const char *szValue) {
    if (nullptr == szKey || nullptr == szValue) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 != VLIBCFileLock(VLIBC_LOCK_VEXOINFO | VLIBC_LOCK_EX_NB, kLockWaitSeconds)) return -1;
    int rc = (1 == VLIBCFileSetKeyValue(VLIBC_INFO_FILE, szKey, szValue, "%s=\"%s\"\n")) ? 0 : -1;
    if (0 != VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO)) rc = -1;
    return rc;
}
