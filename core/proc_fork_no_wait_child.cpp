// Method: the classic double fork. The intermediate child only forks and
// exits, so the grandchild is re-parented to init and the caller never has
// to reap it. The caller waits for that intermediate child by its pid: a
// wait for "any" child could take the exit status of an unrelated child of
// the caller and leave the intermediate one behind as a zombie.
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibi_proc.h"

int VLIBCProcForkNoWaitChild(void) {
    VLIBI_SIGCHLD_SAVE save;
    VLIBISigchldAllowWait(&save);
    pid_t pid = fork();
    if (pid < 0) {
        VLIBISigchldRestore(&save);
        VLOG(LOG_ERR, "fork error, errno=%m");
        return -1;
    }
    if (pid > 0) {
        int status = 0;
        VLIBIChildWait(pid, &status);
        VLIBISigchldRestore(&save);
        return 1;
    }
    VLIBISigchldRestore(&save);
    pid_t grand = fork();
    if (grand < 0) {
        VLOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", errno);
        _exit(255);
    }
    if (grand > 0) _exit(0);
    VLIBIChildStdioToDevNull();
    sleep(1);
    return 0;
}
