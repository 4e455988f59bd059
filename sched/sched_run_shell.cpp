// Method: the command runs as "/bin/sh -c <cmd>" through the core library's
// child runner, with standard streams on /dev/null and the caller's
// environment and directory. The runner tells a shell that could not be
// started from one that ran and exited 127, and always reaps the child, so
// nothing is left behind. A command that stops itself would never end, so
// the wait looks in on the child every second: a stopped one is killed
// and reported as stopped, with its wait status as text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

#include "sched_internal.h"
#include "vlibc_exec.h"

namespace {

enum : int { STOP_CHECK_MS = 1000 };

// The signal that stopped the running child, or 0 while it is not stopped
// (the stop is left for the wait to see).
int stop_signal(pid_t pid) {
    siginfo_t si;
    memset(&si, 0, sizeof si);
    while (0 != waitid(P_PID, static_cast<id_t>(pid), &si, WSTOPPED | WNOHANG | WNOWAIT)) {
        if (EINTR != errno) return 0;
    }
    return (si.si_pid == pid && CLD_STOPPED == si.si_code) ? si.si_status : 0;
}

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
    for (;;) {
        const pid_t pid = child.proc.pid;
        if (1 != VLIBCChildPoll(&child, STOP_CHECK_MS)) break;
        const int sig = stop_signal(pid);
        if (0 != sig) {
            // Reported as waitpid shows a stop; the child guard kills and
            // reaps the stopped child when it goes.
            set_number(szText, cbText, (sig << 8) | 0x7f);
            return VEXO_SCHED_RUN_FAILED;
        }
    }
    int status = VLIBC_CHILD_EXITED == child.end ? WEXITSTATUS(child.waitStatus) : -1;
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
