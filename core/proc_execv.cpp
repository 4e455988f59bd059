// Method: when the parent waits, a close-on-exec pipe tells a failed exec
// from a program that ran: the pipe closes silently when exec succeeds, and
// the child writes its errno into it when exec fails. A program that cannot
// be executed is thus reported as -1, never as an exit status it did not
// produce.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibi_proc.h"

int VLIBCExecv(const char *szProg, char *const argv[], int blWait) {
    if (nullptr == szProg || nullptr == argv) {
        VLOG(LOG_ERR, "null program or argument vector");
        return -1;
    }
    int report[2] = {-1, -1};
    if (blWait && 0 != pipe2(report, O_CLOEXEC)) {
        VLOG(LOG_ERR, "pipe error, errno=%m");
        return -1;
    }

    VLIBI_SIGCHLD_SAVE save;
    VLIBISigchldAllowWait(&save);

    pid_t pid = fork();
    if (0 == pid) {
        // A caller without standard streams may have got the report pipe on
        // 0-2; move it out of the way of the redirection first.
        int rep = report[1];
        if (rep >= 0 && rep <= STDERR_FILENO) rep = fcntl(rep, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        VLIBIChildStdioToDevNull();
        execv(szProg, argv);
        if (rep >= 0) {
            int err = errno;
            ssize_t w = write(rep, &err, sizeof err);
            (void)w;
        }
        _exit(127);
    }
    int ret = -1;
    if (pid < 0) {
        VLOG(LOG_ERR, "fork error, errno=%m");
    } else if (!blWait) {
        ret = 0;
    } else {
        close(report[1]);
        report[1] = -1;
        int err = 0;
        ssize_t r;
        do {
            r = read(report[0], &err, sizeof err);
        } while (r < 0 && EINTR == errno);
        bool execFailed = (r > 0);
        int status = 0;
        if (VLIBIChildWait(pid, &status) < 0) {
            VLOG(LOG_ERR, "waitpid(%d) failed, errno=%m", (int)pid);
        } else if (execFailed) {
            VLOG(LOG_ERR, "cannot execute %s, errno = %d, %s", szProg, err, strerror(err));
        } else if (WIFEXITED(status)) {
            ret = WEXITSTATUS(status);
        } else {
            VLOG(LOG_ERR, "%s killed by signal %d", szProg, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
    }
    for (int fd : report) {
        if (fd >= 0) close(fd);
    }
    VLIBISigchldRestore(&save);
    return ret;
}
