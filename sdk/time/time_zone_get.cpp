// The configured zone name, read under the shared settings lock so that a
// writer replacing the settings file is never caught half-way.
#include <cstring>

#include "vexo_time.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {
constexpr int kLockWaitSeconds = 5;
}

int time_zone_get(char *szZone, size_t cbZone, size_t *pcbNeeded) {
    if (nullptr == szZone || 0 == cbZone) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 != VLIBCFileLock(VLIBC_LOCK_VEXOINFO | VLIBC_LOCK_SH_NB, kLockWaitSeconds)) return -1;
    int rc = VLIBCFileGetKeyValue(VLIBC_INFO_FILE, VEXO_TIMEZONE_KEY, szZone, cbZone, 0);
    if (rc < 0 && VLIBC_ERR_BUFFER_TOO_SMALL == VLIBCErrGet()) {
        // Tell the caller how much room the name needs; the size query
        // itself does not disturb the buffer.
        int need = VLIBCFileGetKeyValue(VLIBC_INFO_FILE, VEXO_TIMEZONE_KEY, nullptr, 0, 0);
        if (need > 0 && nullptr != pcbNeeded) *pcbNeeded = static_cast<size_t>(need);
        VLIBC_SET_ERR(need > 0 ? VLIBC_ERR_BUFFER_TOO_SMALL : VLIBCErrGet());
    }
    // Keep the reader's error record when the unlock goes well.
    int32_t code = VLIBCErrGet();
    const char *file = VLIBCErrGetFile();
    int32_t line = VLIBCErrGetLine();
    if (0 != VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO)) return -1;
    if (rc < 1) {
        VLIBCErrSetEx(code, file, line);
        return -1;
    }
    return 0;
}
