// Method: the command runs as "/bin/sh -c <cmd>" in a child that gets
// standard streams on /dev/null. Whether the shell could be started at all
// is told apart from the shell's own exit status by a close-on-exec pipe:
// a failed exec writes its errno into it, a successful one closes it
// empty. The child is always waited for, so nothing is left behind.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sched_internal.h"
#include "vlibc_log.h"

namespace {

void set_number(char *szText, size_t cbText, int value) {
    if (cbText > 0) snprintf(szText, cbText, "%d", value);
}

}  // namespace

int sched_run_shell(const char *szCmd, char *szText, size_t cbText) {
    if (cbText > 0) szText[0] = '\0';
    int pipefd[2];
    if (0 != pipe2(pipefd, O_CLOEXEC)) {
        VLOG(LOG_ERR, "pipe failed, errno = %d, %s", errno, strerror(errno));
        return VEXO_SCHED_RUN_NOT_STARTED;
    }
    struct sigaction dfl, saved;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, &saved);

    pid_t pid = fork();
    if (0 == pid) {
        close(pipefd[0]);
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execl("/bin/sh", "sh", "-c", szCmd, static_cast<char *>(nullptr));
        int err = errno;
        ssize_t ignored = write(pipefd[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(pipefd[1]);
    int code;
    if (pid < 0) {
        VLOG(LOG_ERR, "fork failed, errno = %d, %s", errno, strerror(errno));
        code = VEXO_SCHED_RUN_NOT_STARTED;
    } else {
        int err = 0;
        ssize_t got;
        do {
            got = read(pipefd[0], &err, sizeof err);
        } while (got < 0 && EINTR == errno);
        int status = 0;
        pid_t w;
        do {
            w = waitpid(pid, &status, 0);
        } while (w < 0 && EINTR == errno);
        if (got > 0 || w < 0) {
            VLOG(LOG_ERR, "cannot run /bin/sh, errno = %d, %s", err, strerror(err));
            code = VEXO_SCHED_RUN_NOT_STARTED;
        } else if (WIFSIGNALED(status)) {
            code = VEXO_SCHED_RUN_SIGNALED;
            set_number(szText, cbText, WTERMSIG(status));
        } else if (WIFEXITED(status) && 0 == WEXITSTATUS(status)) {
            code = VEXO_SCHED_RUN_DONE;
        } else {
            code = VEXO_SCHED_RUN_FAILED;
            set_number(szText, cbText, WIFEXITED(status) ? WEXITSTATUS(status) : status);
        }
    }
    close(pipefd[0]);
    sigaction(SIGCHLD, &saved, nullptr);
    return code;
}
