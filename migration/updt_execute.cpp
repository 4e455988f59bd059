// The updater's command runner: one command line through the system shell,
// judged by its exit status alone.
#include "updt_execute.h"

#include <cstdlib>
#include <sys/wait.h>

#include "vlibc_log.h"

int UPDTExecute(const char *szCmd)
{
    if (!szCmd) {
        return -1;
    }
    int status = system(szCmd);
    if (status == -1) {
        VLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCmd, -1);
        return -1;
    }
    // A command that was killed never finished its work: taking the wait
    // status as "exit status 0" would report a half-done copy as success.
    if (WIFSIGNALED(status)) {
        VLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d (signal %d)", __func__, __LINE__, szCmd,
             -1, WTERMSIG(status));
        return -1;
    }
    int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitStatus != 0) {
        VLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCmd, exitStatus);
        return -1;
    }
    return 0;
}
