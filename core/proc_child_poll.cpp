// Method: each look at the child is a waitpid with WNOHANG, so the child is
// reaped by the same path whichever look sees it end. Between looks the
// caller sleeps on something that wakes it when the child ends, so it never
// sleeps past that end: a pidfd of the child (readable once it has ended),
// or, on a kernel without pidfds, the self-pipe of a child started with a
// time limit. With neither, it sleeps in short slices and sees the end at
// most one slice late. A wake-up only ever leads to another look: a stray
// signal, or the SIGCHLD of another child, changes nothing.
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibi_proc.h"

namespace {

enum : int { POLL_SLICE_MS = 100 };

int64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A descriptor that turns readable when pid ends (always close-on-exec),
// or -1 where the kernel has none.
int open_end_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Sleeps at most ms, or less when the child may have ended.
void nap(const VLIBC_CHILD *pChild, int ms) {
    if (pChild->endFd.fd >= 0) {
        struct pollfd pfd = {pChild->endFd.fd, POLLIN, 0};
        poll(&pfd, 1, ms);
        return;
    }
    // A caller that blocks SIGCHLD never sees the self-pipe written: slices
    // bound the lateness there too.
    if (ms > POLL_SLICE_MS) ms = POLL_SLICE_MS;
    if (pChild->selfPipe) {
        struct pollfd pfd = {gTimedExecSelfPipe[0], POLLIN, 0};
        if (poll(&pfd, 1, ms) > 0) VLIBISelfPipeDrain();
        return;
    }
    poll(nullptr, 0, ms);
}

}  // namespace

int VLIBCChildPoll(VLIBC_CHILD *pChild, int msWait) {
    if (nullptr == pChild) {
        errno = EINVAL;
        return -1;
    }
    if (VLIBC_CHILD_RUNNING != pChild->end || pChild->proc.pid <= 0) return 0;
    const pid_t pid = pChild->proc.pid;
    const int64_t deadline = now_ms() + (msWait > 0 ? msWait : 0);
    // Opened while the child is still ours and unreaped, so the pid cannot
    // name another process yet.
    if (msWait > 0 && pChild->endFd.fd < 0) pChild->endFd.reset(open_end_fd(pid));
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            VLIBIChildFinish(pChild, 1, status);
            return 0;
        }
        if (r < 0 && EINTR == errno) continue;
        if (r < 0) {
            VLIBIChildFinish(pChild, -1, 0);
            return 0;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0) return 1;
        nap(pChild, static_cast<int>(left));
    }
}
