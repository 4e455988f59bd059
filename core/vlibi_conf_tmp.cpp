/*
 * Builds the /tmp path for one key and suffix. It refuses keys that would name something other
 * than a file directly under /tmp, and paths that do not fit.
 */
#include "vlibi_conf_tmp.h"

#include <cstdio>
#include <cstring>

#include "vlibc_log.h"

int VLIBIConfTmpPath(const char *szKey, const char *szSuffix, char *szPath) {
    if ('\0' == szKey[0] || nullptr != strchr(szKey, '/') || 0 == strcmp(szKey, ".") || 0 == strcmp(szKey, "..")) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    int n = snprintf(szPath, VLIBI_CONF_TMP_PATH_SIZE, "/tmp/%s%s", szKey, szSuffix);
    // snprintf returns the untruncated length: "/tmp/" plus a 60-byte key is already 65, which
    // does not fit in 64 bytes.
    if (n < 0 || static_cast<size_t>(n) >= VLIBI_CONF_TMP_PATH_SIZE) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    return 0;
}
