/*
 * Reads the maxdisks key from the default info file and returns it as a decimal int.
 */
#include <cstdlib>

#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {
constexpr size_t kValueBufSize = 64;
}

int VLIBCConfMaxDisksGet(void) {
    char szValue[kValueBufSize] = {0};
    // A missing key (0) and a failure (-1) both give 0 disks.
    if (VLIBCFileGetKeyValue(VLIBC_INFO_DEFAULT_FILE, "maxdisks", szValue, sizeof szValue, 0) <= 0) {
        VLOG(LOG_ERR, "Failed to VLIBCFileGetKeyValue(%s,%s)", VLIBC_INFO_DEFAULT_FILE, "maxdisks");
        return 0;
    }
    return static_cast<int>(strtol(szValue, nullptr, 10));
}
