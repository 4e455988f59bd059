/*
 * Copies one key's value of the information file to a new key, then removes the old key, logging
 * each failure with the caller's tail. An absent or unreadable old key ends the move before
 * anything is written.
 */
#include "info_key_move.h"

#include <cstddef>

#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {
// Holds any value these keys take ("yes", "no").
constexpr size_t kValueBuf = 32;
}  // namespace

int info_key_move(const char *szOldKey, const char *szNewKey, const char *szTail) {
    char szValue[kValueBuf];
    if (VLIBCFileGetKeyValue(VLIBC_INFO_FILE, szOldKey, szValue, sizeof szValue, 0) < 1) {
        VLOG_LIBERR("Failed to get %s in /etc/vexoinfo.conf.%s", szOldKey, szTail);
        return 0;
    }
    int rc = 0;
    if (0 != VLIBCINFOSetKeyValue(szNewKey, szValue)) {
        VLOG_LIBERR("Failed to add %s in /etc/vexoinfo.conf.%s", szNewKey, szTail);
        rc = -1;
    }
    // Removal runs even after a failed set; either failure makes the result -1.
    if (VLIBCFileRemoveKey(VLIBC_INFO_FILE, szOldKey) < 0) {
        VLOG_LIBERR("Failed to remove %s in /etc/vexoinfo.conf.%s", szOldKey, szTail);
        rc = -1;
    }
    return rc;
}
