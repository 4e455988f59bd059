// Method: without a time limit the wait is a plain waitpid. With one, a
// self-pipe turns SIGCHLD into something poll can wait for with a deadline:
// the handler VLIBCSpawn installed writes one byte into a non-blocking pipe
// and the parent polls the read end. Because SIGCHLD also arrives for other
// children of the process, and poll also ends early for unrelated signals,
// a wake-up only leads to a non-blocking look at our own child, and the
// wait resumes with the time that is left; the child is thus never waited
// for without a limit. On time-out the child's session (a detached child
// leads one) gets TERM and then KILL, and the child is reaped.
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibi_proc.h"

namespace {

// POLL_SLICE_MS bounds each sleep so that a caller that blocks SIGCHLD
// still sees its child's end promptly.
enum : int { TERM_GRACE_USEC = 500, POLL_SLICE_MS = 100 };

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
        if (n > 0) VLIBISelfPipeDrain();
    }
}

}  // namespace

int VLIBCChildWait(VLIBC_CHILD *pChild) {
    if (nullptr == pChild || VLIBC_CHILD_RUNNING != pChild->end || pChild->proc.pid <= 0) {
        VLOG(LOG_ERR, "no child to wait for");
        errno = EINVAL;
        return -1;
    }
    const pid_t pid = pChild->proc.pid;
    int status = 0;
    int r;
    if (pChild->secLimit > 0 && pChild->selfPipe) {
        r = wait_until(pid, now_ms() + static_cast<int64_t>(pChild->secLimit) * 1000, &status);
    } else {
        r = (VLIBIChildWait(pid, &status) == pid) ? 1 : -1;
    }

    if (0 != r) return VLIBIChildFinish(pChild, r, status);
    VLOG(LOG_ERR, "%s timed out after %u s, killing it", pChild->szProg, (unsigned)pChild->secLimit);
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    usleep(TERM_GRACE_USEC);
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    VLIBIChildWait(pChild->proc.release(), &status);
    pChild->end = VLIBC_CHILD_TIMED_OUT;
    pChild->waitStatus = status;
    VLIBIChildSettle(pChild);
    return -1;
}
