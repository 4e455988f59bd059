// The updater's command runner: one command line through the system shell,
// judged by its exit status alone.
//
// The shell is started with posix_spawn rather than system(): system()
// reports a shell that could not be started as an exit status of 127, the
// same as a command that was not found, while the callers need to tell the
// two apart.
#include "updt_execute.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

#include "vlibc_log.h"

extern char **environ;

int UPDTShellRun(const char *szCmd) {
    if (szCmd == nullptr) {
        return -1;
    }
    char szSh[] = "sh";
    char szDashC[] = "-c";
    char *argv[] = {szSh, szDashC, const_cast<char *>(szCmd), nullptr};
    pid_t pid;
    int err = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
    if (err != 0) {
        errno = err;
        return -1;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

int UPDTExecute(const char *szCmd) {
    if (szCmd == nullptr) {
        return -1;
    }
    int status = UPDTShellRun(szCmd);
    if (status == -1) {
        VLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCmd, -1);
        return -1;
    }
    // A command that was killed never finished its work: taking the wait
    // status as "exit status 0" would report a half-done copy as success.
    if (WIFSIGNALED(status)) {
        VLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d (signal %d)", __func__, __LINE__, szCmd, -1,
             WTERMSIG(status));
        return -1;
    }
    int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitStatus != 0) {
        VLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCmd, exitStatus);
        return -1;
    }
    return 0;
}

int UPDTShellStatus(int status) {
    if (status == -1) {
        return -1;
    }
    // A command killed by a signal did not finish: report it the way the
    // shell does (128 + signal) instead of the 0 that status / 256 gives.
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return (status / 256) % 256;
}
