/*
 * Reports 1 only when the pid file names a positive pid that kill with signal 0 reaches; otherwise
 * 0.
 */
#include <csignal>

#include "vlibc_exec.h"

int VLIBCProcAliveByPidFile(const char *szPidFile) {
    int pid = VLIBCProcPidFileRead(szPidFile);
    return (pid > 0 && 0 == kill(pid, 0)) ? 1 : 0;
}
