// Method: the child is prepared between fork and exec only with calls that
// do not depend on the parent's state being consistent (open, dup2, setsid,
// chdir, environment edits of the child's own copy), and it leaves with
// _exit so that nothing of the caller's runs twice (atexit handlers, stdio
// buffers).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibi_proc.h"

namespace {

enum : int { EXEC_MAX_ARGS = 4, PATH_VALUE_SIZE = 4096 };

[[noreturn]] void run_child(const char *szProg, const char *const args[EXEC_MAX_ARGS]) {
    VLIBIChildStdioToDevNull();
    VLIBIChildDetach();

    char path[PATH_VALUE_SIZE];
    const char *env = getenv("PATH");
    bool havePath = (nullptr != env && strlen(env) < sizeof path);
    if (havePath) snprintf(path, sizeof path, "%s", env);
    clearenv();
    if (havePath) setenv("PATH", path, 1);

    const char *argv[EXEC_MAX_ARGS + 2] = {szProg};
    int n = 1;
    for (int i = 0; i < EXEC_MAX_ARGS && nullptr != args[i]; ++i) argv[n++] = args[i];
    argv[n] = nullptr;
    execv(szProg, const_cast<char *const *>(argv));
    _exit(255);
}

}  // namespace

int VLIBCExec(const char *szProg, const char *szArg1, const char *szArg2, const char *szArg3,
              const char *szArg4) {
    if (nullptr == szProg) {
        VLOG(LOG_ERR, "null program");
        VLIBC_SET_ERR(VLIBC_ERR_CHILD);
        return -1;
    }
    const char *args[EXEC_MAX_ARGS] = {szArg1, szArg2, szArg3, szArg4};

    VLIBI_SIGCHLD_SAVE save;
    VLIBISigchldAllowWait(&save);

    int ret = -1;
    pid_t pid = fork();
    if (0 == pid) run_child(szProg, args);
    if (pid < 0) {
        VLOG(LOG_ERR, "fork error, errno=%m");
    } else {
        int status = 0;
        if (VLIBIChildWait(pid, &status) < 0) {
            if (ECHILD == errno) {
                ret = 0;
            } else {
                VLOG(LOG_ERR, "waitpid(%d) failed, errno=%m", (int)pid);
            }
        } else if (WIFEXITED(status)) {
            ret = WEXITSTATUS(status);
        } else {
            VLOG(LOG_ERR, "%s killed by signal %d", szProg, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
    }
    VLIBISigchldRestore(&save);
    if (-1 == ret) VLIBC_SET_ERR(VLIBC_ERR_CHILD);
    return ret;
}
