/*
 * Builds the /proc status path for a positive pid and leaves reading and allocating *ppInfo to
 * VLIBIProcStatusRead.
 */
#include <cstdio>

#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibi_proc_status.h"

namespace {

enum : int { STATUS_PATH_SIZE = 64 };

}  // namespace

int VLIBCProcGetByPid(int pid, VLIBC_PROC_INFO **ppInfo) {
    VLIBC_CHECK_ARG(0 < pid, pid, -1);
    VLIBC_CHECK_ARG(nullptr != ppInfo, 0, -1);
    char path[STATUS_PATH_SIZE];
    int n = snprintf(path, sizeof path, "/proc/%d/status", pid);
    // A negative or too-large snprintf result means the path did not fit in 64 bytes.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    return VLIBIProcStatusRead(path, pid, ppInfo);
}
