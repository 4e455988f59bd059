/*
 * Sends sig to the pid named in a pid file. A missing, empty or unparsable file reports an open
 * error; a failed kill reports a system error.
 */
#include <csignal>

#include "vlibc_exec.h"
#include "vlibc_log.h"

int VLIBCProcSignalByPidFile(const char *szPidFile, int sig) {
    VLIBC_CHECK_ARG(nullptr != szPidFile, 0, -1);
    // Signal 0 only checks that the process can be signalled.
    VLIBC_CHECK_ARG(0 <= sig, sig, -1);
    int pid = VLIBCProcPidFileRead(szPidFile);
    if (pid <= 0) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    if (0 != kill(pid, sig)) {
        VLOG(LOG_ERR, "kill(%d, %d) failed, errno=%m", pid, sig);
        VLIBC_SET_ERR(VLIBC_ERR_SYSTEM);
        return -1;
    }
    return 0;
}
