#include <cerrno>
#include <csignal>

#include "vlibc_exec.h"

int VLIBCProcIsPidAlive(int pid) {
    // kill() with 0 or a negative pid addresses process groups, not a pid.
    if (pid < 1) return 0;
    return (0 == kill(pid, 0) || EPERM == errno) ? 1 : 0;
}
