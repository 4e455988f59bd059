// Method: a self-pipe turns SIGCHLD into something poll can wait for with a
// deadline. The handler writes one byte into a non-blocking pipe; the parent
// polls the read end until the deadline. Because SIGCHLD also arrives for
// other children of the process, and poll also ends early for unrelated
// signals, a wake-up only leads to a non-blocking look at our own child, and
// the wait resumes with the time that is left; the child is thus never
// waited for without a limit. On time-out the child's session (it is the
// session leader) gets TERM and then KILL, and the child is reaped.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibi_proc.h"

// The self-pipe: read end, write end; -1 when closed.
int gTimedExecSelfPipe[2] = {-1, -1};

namespace {

// POLL_SLICE_MS bounds each sleep so that a caller that blocks SIGCHLD
// still sees its child's end promptly.
enum : int { TIMED_MAX_ARGS = 30, DRAIN_SIZE = 4096, TERM_GRACE_USEC = 500, POLL_SLICE_MS = 100 };

void on_sigchld(int) {
    int saved = errno;
    if (gTimedExecSelfPipe[1] >= 0) {
        ssize_t w = write(gTimedExecSelfPipe[1], "", 1);
        (void)w;
    }
    errno = saved;
}

void close_self_pipe(void) {
    for (int &fd : gTimedExecSelfPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void drain_self_pipe(void) {
    char buf[DRAIN_SIZE];
    while (read(gTimedExecSelfPipe[0], buf, sizeof buf) > 0) {
    }
}

int64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for pid until deadlineMs. Returns 1 with *pStatus when it ended,
// 0 when the time ran out, -1 (errno set) when it cannot be waited for.
int wait_until(pid_t pid, int64_t deadlineMs, int *pStatus) {
    for (;;) {
        pid_t r = waitpid(pid, pStatus, WNOHANG);
        if (r == pid) return 1;
        if (r < 0 && EINTR != errno) return -1;
        int64_t left = deadlineMs - now_ms();
        if (left <= 0) return 0;
        struct pollfd pfd = {gTimedExecSelfPipe[0], POLLIN, 0};
        int n = poll(&pfd, 1, left > POLL_SLICE_MS ? POLL_SLICE_MS : static_cast<int>(left));
        if (n > 0) drain_self_pipe();
    }
}

}  // namespace

int VLIBCTimedExecWithEnv(uint32_t ulSecTimeout, const char *szfProg, ...) {
    VLIBC_CHECK_ARG(0 < ulSecTimeout, ulSecTimeout, -1);
    VLIBC_CHECK_ARG(((void *)0) != szfProg, 0, -1);
    VLIBC_CHECK_ARG(0 != *szfProg, 0, -1);

    const char *argv[TIMED_MAX_ARGS + 2] = {szfProg};
    int argc = 1;
    va_list ap;
    va_start(ap, szfProg);
    for (const char *a; argc <= TIMED_MAX_ARGS && nullptr != (a = va_arg(ap, const char *));) argv[argc++] = a;
    va_end(ap);
    argv[argc] = nullptr;

    VLIBI_SIGCHLD_SAVE save;
    VLIBISigchldAllowWait(&save);
    struct sigaction before;
    sigaction(SIGCHLD, nullptr, &before);

    if (0 != pipe2(gTimedExecSelfPipe, O_CLOEXEC | O_NONBLOCK)) {
        VLOG(LOG_ERR, "pipe error, errno=%m");
        gTimedExecSelfPipe[0] = gTimedExecSelfPipe[1] = -1;
        VLIBISigchldRestore(&save);
        VLIBC_SET_ERR(VLIBC_ERR_CHILD);
        return -1;
    }
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = on_sigchld;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART | (before.sa_flags & SA_NOCLDSTOP);
    sigaction(SIGCHLD, &act, nullptr);

    int ret = -1;
    pid_t pid = fork();
    if (0 == pid) {
        VLIBIChildStdioToDevNull();
        VLIBIChildDetach();
        execv(szfProg, const_cast<char *const *>(argv));
        _exit(255);
    }
    if (pid < 0) {
        VLOG(LOG_ERR, "fork error, errno=%m");
    } else {
        int status = 0;
        int64_t deadline = now_ms() + static_cast<int64_t>(ulSecTimeout) * 1000;
        int r = wait_until(pid, deadline, &status);
        if (0 == r) {
            VLOG(LOG_ERR, "%s timed out after %u s, killing it", szfProg, (unsigned)ulSecTimeout);
            kill(-pid, SIGTERM);
            kill(pid, SIGTERM);
            usleep(TERM_GRACE_USEC);
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            VLIBIChildWait(pid, &status);
            VLIBC_SET_ERR(VLIBC_ERR_TIMEOUT);
            ret = 0;
        } else if (r < 0) {
            if (ECHILD == errno) {
                ret = 0;
            } else {
                VLOG(LOG_ERR, "waitpid(%d) failed, errno=%m", (int)pid);
            }
        } else if (WIFEXITED(status)) {
            ret = WEXITSTATUS(status);
        } else {
            VLOG(LOG_ERR, "%s killed by signal %d", szfProg, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
    }
    // The caller's own disposition (flags and handler) comes back in full.
    sigaction(SIGCHLD, &before, nullptr);
    VLIBISigchldRestore(&save);
    if (-1 == ret) VLIBC_SET_ERR(VLIBC_ERR_CHILD);
    close_self_pipe();
    return ret;
}
