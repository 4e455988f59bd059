/*
 * Tells whether a kernel module is loaded by looking for its directory under /sys/module. It
 * returns 1 for a directory and 0 when the entry is absent. It returns -1 for an empty name, a
 * path too long, a non-directory or another stat error.
 */
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"

namespace {

enum : int { MODULE_PATH_SIZE = 256 };

}  // namespace

int VLIBCProcModuleIsLoad(const char *szModule) {
    VLIBC_CHECK_ARG(nullptr != szModule && '\0' != szModule[0], 0, -1);
    char path[MODULE_PATH_SIZE];
    // snprintf returns the full length, so 256 or more means the name was cut.
    if (snprintf(path, sizeof path, "/sys/module/%s", szModule) >= static_cast<int>(sizeof path)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    struct stat st;
    if (0 != stat(path, &st)) {
        if (ENOENT == errno) return 0;
        VLOG(LOG_ERR, "stat %s failed, errno=%m", path);
        VLIBC_SET_ERR(VLIBC_ERR_STAT);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRONG_KIND);
        return -1;
    }
    return 1;
}
