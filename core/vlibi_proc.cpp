/*
 * Helpers for running a child process. Before the fork, VLIBIChildSigchldArm either makes children
 * waitable or opens the process-wide self-pipe and installs a SIGCHLD handler that writes one byte
 * into it per signal, so a timed wait can watch the read end and empty it with VLIBISelfPipeDrain.
 * After the wait, VLIBIChildFinish records the outcome and calls VLIBIChildSettle, which puts back
 * the saved disposition and closes the pipe. The flags in VLIBC_CHILD make a second settle do
 * nothing.
 */
#include "vlibi_proc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"

int gTimedExecSelfPipe[2] = {-1, -1};

namespace {

enum : int { DRAIN_SIZE = 4096 };

// Does nothing but one write, so it stays async-signal-safe; the write end is non-blocking, so a
// full pipe drops the byte instead of blocking, and errno is put back for the interrupted code.
void on_sigchld(int) {
    int saved = errno;
    if (gTimedExecSelfPipe[1] >= 0) {
        ssize_t w = write(gTimedExecSelfPipe[1], "", 1);
        (void)w;
    }
    errno = saved;
}

// Setting both ends to -1 stops on_sigchld from writing, since it checks the write end first.
void close_self_pipe(void) {
    for (int &fd : gTimedExecSelfPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

void VLIBISigchldAllowWait(VLIBI_SIGCHLD_SAVE *pSave) {
    pSave->changed = false;
    if (0 != sigaction(SIGCHLD, nullptr, &pSave->old)) return;
    struct sigaction act = pSave->old;
    bool ignored = (0 == (act.sa_flags & SA_SIGINFO) && SIG_IGN == act.sa_handler);
    // Neither case applies: nothing is changed, and changed stays false, so VLIBISigchldRestore
    // does nothing.
    if (0 == (act.sa_flags & SA_NOCLDWAIT) && !ignored) return;
    act.sa_flags &= ~SA_NOCLDWAIT;
    if (ignored) act.sa_handler = SIG_DFL;
    pSave->changed = (0 == sigaction(SIGCHLD, &act, nullptr));
}

void VLIBISigchldRestore(const VLIBI_SIGCHLD_SAVE *pSave) {
    if (pSave->changed) sigaction(SIGCHLD, &pSave->old, nullptr);
}

void VLIBIChildStdioToDevNull(void) {
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive exec.
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) {
        close(fd);
    } else {
        // It landed on a closed standard descriptor, where dup2 changes nothing.
        fcntl(fd, F_SETFD, 0);
    }
}

pid_t VLIBIChildWait(pid_t pid, int *pStatus) {
    pid_t r;
    do {
        r = waitpid(pid, pStatus, 0);
    } while (r < 0 && EINTR == errno);
    return r;
}

int VLIBIChildSigchldArm(VLIBC_CHILD *pChild, bool blSelfPipe) {
    pChild->chldChanged = false;
    pChild->selfPipe = false;
    if (!blSelfPipe) {
        VLIBI_SIGCHLD_SAVE save;
        VLIBISigchldAllowWait(&save);
        pChild->oldChld = save.old;
        pChild->chldChanged = save.changed;
        return 0;
    }
    struct sigaction before;
    if (0 != sigaction(SIGCHLD, nullptr, &before)) return -1;
    if (0 != pipe2(gTimedExecSelfPipe, O_CLOEXEC | O_NONBLOCK)) {
        gTimedExecSelfPipe[0] = gTimedExecSelfPipe[1] = -1;
        return -1;
    }
    // Set before the handler is installed, so settling closes the pipe even when the sigaction
    // below fails.
    pChild->selfPipe = true;
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = on_sigchld;
    sigemptyset(&act.sa_mask);
    // No SA_NOCLDWAIT: the child must stay waitable.
    act.sa_flags = SA_RESTART | (before.sa_flags & SA_NOCLDSTOP);
    // On failure the caller's disposition stays in force and chldChanged stays false, so settling
    // restores nothing.
    if (0 == sigaction(SIGCHLD, &act, nullptr)) {
        pChild->oldChld = before;
        pChild->chldChanged = true;
    }
    return 0;
}

void VLIBIChildSettle(VLIBC_CHILD *pChild) {
    if (pChild->chldChanged) {
        // The caller's own disposition (flags and handler) comes back in full.
        sigaction(SIGCHLD, &pChild->oldChld, nullptr);
        pChild->chldChanged = false;
    }
    if (pChild->selfPipe) {
        close_self_pipe();
        pChild->selfPipe = false;
    }
    pChild->endFd.reset();
}

int VLIBIChildFinish(VLIBC_CHILD *pChild, int r, int status) {
    const pid_t pid = pChild->proc.pid;
    int ret = -1;
    if (r < 0) {
        pChild->err = errno;
        // ECHILD means there is no such child to wait for, so it is only let go, and end reports
        // it as lost.
        if (ECHILD == pChild->err) {
            pChild->proc.release();
            pChild->end = VLIBC_CHILD_LOST;
        } else {
            VLOG(LOG_ERR, "waitpid(%d) failed, errno=%m", (int)pid);
            pChild->end = VLIBC_CHILD_WAIT_FAILED;
            // Still ours and maybe running: the guard kills and reaps it.
            VLIBCChildGuard child(pChild->proc.release());
        }
    } else {
        pChild->proc.release();
        pChild->waitStatus = status;
        if (WIFEXITED(status)) {
            pChild->end = VLIBC_CHILD_EXITED;
            // Only a normal exit yields a status (0-255); a death by signal returns -1.
            ret = WEXITSTATUS(status);
        } else {
            VLOG(LOG_ERR, "%s killed by signal %d", pChild->szProg, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            pChild->end = VLIBC_CHILD_KILLED;
        }
    }
    VLIBIChildSettle(pChild);
    return ret;
}

// Reads until read returns 0 or -1; on the non-blocking read end, -1 includes EAGAIN once it is
// empty.
void VLIBISelfPipeDrain(void) {
    char buf[DRAIN_SIZE];
    while (read(gTimedExecSelfPipe[0], buf, sizeof buf) > 0) {
    }
}
