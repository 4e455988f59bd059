#include "vlibi_proc.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibi_file_lock.h"

void VLIBISigchldAllowWait(VLIBI_SIGCHLD_SAVE *pSave) {
    pSave->changed = false;
    if (0 != sigaction(SIGCHLD, nullptr, &pSave->old)) return;
    struct sigaction act = pSave->old;
    bool ignored = (0 == (act.sa_flags & SA_SIGINFO) && SIG_IGN == act.sa_handler);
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

void VLIBIChildDetach(void) {
    VLIBIFileLockForgetAll();
    setsid();
    if (0 != chdir("/")) {
        // Still run the program; it only loses the guarantee of a neutral cwd.
    }
}

pid_t VLIBIChildWait(pid_t pid, int *pStatus) {
    pid_t r;
    do {
        r = waitpid(pid, pStatus, 0);
    } while (r < 0 && EINTR == errno);
    return r;
}
