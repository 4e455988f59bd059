/*
 * Reports 1 when VLIBCPs counts at least one match; errors give 0.
 */
#include "vlibc_exec.h"
#include "vlibc_log.h"

int VLIBCProcIsProcAlive(const char *szPattern) {
    VLIBC_CHECK_ARG(nullptr != szPattern, 0, 0);
    return VLIBCPs(szPattern, nullptr, 0) > 0 ? 1 : 0;
}
