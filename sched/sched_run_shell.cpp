// Method: the command runs as "/bin/sh -c <cmd>" through the core library's
// child runner, with standard streams on /dev/null and the caller's
// environment and directory. The runner tells a shell that could not be
// started from one that ran and exited 127, and always reaps the child, so
// nothing is left behind.
#include <cstdio>
#include <sys/wait.h>

#include "sched_internal.h"
#include "vlibc_exec.h"

namespace {

void set_number(char *szText, size_t cbText, int value) {
    if (cbText > 0) (void)snprintf(szText, cbText, "%d", value);
}

}  // namespace

int sched_run_shell(const char *szCmd, char *szText, size_t cbText) {
    if (cbText > 0) szText[0] = '\0';
    const char *argv[] = {"sh", "-c", szCmd, nullptr};
    VLIBC_SPAWN spawn = {.szProg = "/bin/sh", .argv = argv};
    VLIBC_CHILD child;
    // Each failure to start or wait is logged by the runner.
    if (0 != VLIBCSpawn(&spawn, &child)) return VEXO_SCHED_RUN_NOT_STARTED;
    int status = VLIBCChildWait(&child);
    switch (child.end) {
        case VLIBC_CHILD_EXITED:
            if (0 == status) return VEXO_SCHED_RUN_DONE;
            set_number(szText, cbText, status);
            return VEXO_SCHED_RUN_FAILED;
        case VLIBC_CHILD_KILLED:
            if (WIFSIGNALED(child.waitStatus)) {
                set_number(szText, cbText, WTERMSIG(child.waitStatus));
                return VEXO_SCHED_RUN_SIGNALED;
            }
            set_number(szText, cbText, child.waitStatus);
            return VEXO_SCHED_RUN_FAILED;
        default:
            // Reaped elsewhere or not waitable: no outcome of the command.
            return VEXO_SCHED_RUN_NOT_STARTED;
    }
}
