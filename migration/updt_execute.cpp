// The updater's shell runner: one command line through "/bin/sh -c", for
// the commands whose point is a redirection or a pipeline. It is a caller
// of the core library's child runner, which tells a shell that could not
// be started from one that exited with 127 (system() cannot).
#include "updt_execute.h"

#include <sys/wait.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"

namespace {

// Runs szCmd; the shell keeps the updater's standard streams, as the
// commands' own redirections expect.
int shell_run(const char *szCmd, VLIBC_CHILD *pChild) {
    const char *argv[] = {"sh", "-c", szCmd, nullptr};
    VLIBC_SPAWN spawn = {.szProg = "/bin/sh", .argv = argv, .flags = VLIBC_SPAWN_KEEP_STDIO};
    return VLIBCSpawn(&spawn, pChild) == 0 ? VLIBCChildWait(pChild) : -1;
}

}  // namespace

int UPDTShellRun(const char *szCmd) {
    if (szCmd == nullptr) {
        return -1;
    }
    VLIBC_CHILD child;
    shell_run(szCmd, &child);
    if (child.end == VLIBC_CHILD_EXITED || child.end == VLIBC_CHILD_KILLED) {
        return child.waitStatus;
    }
    return -1;
}

int UPDTExecute(const char *szCmd) {
    if (szCmd == nullptr) {
        return -1;
    }
    VLIBC_CHILD child;
    int exitStatus = shell_run(szCmd, &child);
    if (child.end == VLIBC_CHILD_KILLED) {
        // A command that was killed never finished its work: taking the wait
        // status as "exit status 0" would report a half-done copy as success.
        VLOGLF(LOG_ERR, " failed to execute cmd=[%s], ret = %d (signal %d)", szCmd, -1, WTERMSIG(child.waitStatus));
        return -1;
    }
    if (exitStatus != 0) {
        VLOGLF(LOG_ERR, " failed to execute cmd=[%s], ret = %d", szCmd, exitStatus);
        return -1;
    }
    return 0;
}
