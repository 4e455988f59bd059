// Method: the shell's standard output is a pipe whose read end only this
// process holds, read without blocking and polled in short slices. The
// first line goes into the caller's buffer; what follows is read and thrown
// away, up to a bound, so a pipeline that prints a little more than one line
// ends normally instead of meeting a closed pipe. The reading stops at the
// end of the output (every writer gone), at that bound (a command that
// never stops printing then meets the closed pipe and ends), or once the
// shell itself has ended and what it left in the pipe is read: a program it
// put in the background may keep the write end open for as long as it
// likes, and that must not keep the caller waiting. Whenever the pipe is
// quiet for a slice, the runner is asked whether the shell has ended (and
// reaps it if so).
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"

namespace {

enum : int { READ_CHUNK_SIZE = 512, POLL_SLICE_MS = 100 };
// About one pipe buffer: the common "a few more lines" all fit.
constexpr size_t DISCARD_MAX = 64 * 1024;

// What has been taken from the pipe so far.
struct LINE_READ {
    char *buf;
    size_t cb;
    size_t len;
    bool lineDone;
    size_t discarded;
};

// Appends bytes of the first line (up to and including its newline, at most
// cb - 1 of them); counts the rest as thrown away.
void take(LINE_READ *pRead, const char *chunk, size_t n) {
    size_t i = 0;
    while (!pRead->lineDone && i < n) {
        if (pRead->len + 1 >= pRead->cb) {
            pRead->lineDone = true;
            break;
        }
        char c = chunk[i++];
        pRead->buf[pRead->len++] = c;
        if ('\n' == c) pRead->lineDone = true;
    }
    pRead->buf[pRead->len] = '\0';
    if (pRead->len + 1 >= pRead->cb) pRead->lineDone = true;
    pRead->discarded += n - i;
}

void read_first_line(int fd, VLIBC_CHILD *pChild, LINE_READ *pRead) {
    char chunk[READ_CHUNK_SIZE];
    bool ended = false;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            take(pRead, chunk, static_cast<size_t>(n));
            if (pRead->lineDone && pRead->discarded >= DISCARD_MAX) return;
            continue;
        }
        if (0 == n) return;
        if (EINTR == errno) continue;
        if (EAGAIN != errno) return;
        // The pipe is empty: once the shell has ended, nothing it wrote is
        // left to come.
        if (ended) return;
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, POLL_SLICE_MS) <= 0) ended = (VLIBCChildPoll(pChild, 0) == 0);
    }
}

}  // namespace

int VLIBCRunShellRead(const char *szCmd, char *buf, size_t cb) {
    VLIBC_CHECK_ARG(nullptr != szCmd, 0, -1);
    VLIBC_CHECK_ARG(nullptr != buf, 0, -1);
    VLIBC_CHECK_ARG(cb > 0 && cb <= INT_MAX, cb, -1);
    buf[0] = '\0';
    int fds[2];
    if (0 != pipe2(fds, O_CLOEXEC)) {
        VLOG(LOG_ERR, "pipe error, errno=%m");
        return -1;
    }
    VLIBCFdGuard rd(fds[0]);
    VLIBCFdGuard wr(fds[1]);
    // Only the read end: the child's standard output stays a blocking pipe.
    int fl = fcntl(rd.fd, F_GETFL);
    if (fl < 0 || 0 != fcntl(rd.fd, F_SETFL, fl | O_NONBLOCK)) {
        VLOG(LOG_ERR, "fcntl(O_NONBLOCK) failed, errno=%m");
        return -1;
    }

    const char *argv[] = {"sh", "-c", szCmd, nullptr};
    VLIBC_SPAWN spawn = {.szProg = "/bin/sh", .argv = argv, .fdOut = wr.fd};
    VLIBC_CHILD child;
    if (0 != VLIBCSpawn(&spawn, &child)) return -1;
    // The end of the output is seen only when no copy of the write end is
    // left in this process.
    wr.reset();

    LINE_READ got = {buf, cb, 0, false, 0};
    read_first_line(rd.fd, &child, &got);
    // A writer still printing gets EPIPE or SIGPIPE from here on.
    rd.reset();
    // The shell's status says nothing the output does not: the callers read
    // the text, as they would from a pipe.
    if (VLIBC_CHILD_RUNNING == child.end) (void)VLIBCChildWait(&child);
    return static_cast<int>(got.len);
}
