/*
 * Forks. The parent gets the pid, or -1; the child gets 0 after VLIBIChildStdioToDevNull.
 */
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibi_proc.h"

int VLIBCProcFork(void) {
    pid_t pid = fork();
    if (pid < 0) {
        VLOG(LOG_ERR, "fork error, errno=%m");
        return -1;
    }
    if (0 == pid) VLIBIChildStdioToDevNull();
    return pid;
}
