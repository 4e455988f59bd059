// Method: the child is prepared between fork and exec only with calls that
// do not depend on the parent's state being consistent (dup2, fcntl,
// fchdir, setsid, the named-lock streams of this process), and the
// environment it gets is built before the fork. A close-on-exec pipe tells
// a program that ran from one that could not be executed: it closes
// silently when exec succeeds, and the child writes exec's errno into it
// when exec fails. The parent reads it at once, so VLIBCSpawn already knows
// whether the program runs, and the exit status 127 stays the program's own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibi_file_lock.h"
#include "vlibi_proc.h"

namespace {

enum : int { ENV_PATH_SIZE = 4096 + 8 };

// A descriptor the caller handed over that sits on 0-2 would be overwritten
// by the redirections; it is copied above them first.
int lift(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    return high >= 0 ? high : fd;
}

[[noreturn]] void child_fail(int fdReport, int err) {
    ssize_t w = write(fdReport, &err, sizeof err);
    (void)w;
    _exit(127);
}

[[noreturn]] void run_child(const VLIBC_SPAWN *p, int fdReport, char *const envp[]) {
    fdReport = lift(fdReport);
    int fdIn = (p->fdIn == STDIN_FILENO) ? p->fdIn : lift(p->fdIn);
    int fdOut = (p->fdOut == STDOUT_FILENO) ? p->fdOut : lift(p->fdOut);
    int fdDir = lift(p->fdDir);
    if (fdDir >= 0 && fchdir(fdDir) != 0) child_fail(fdReport, errno);
    if (0 == (p->flags & VLIBC_SPAWN_KEEP_STDIO)) {
        int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fdNull < 0) child_fail(fdReport, errno);
        fdNull = lift(fdNull);
        dup2(fdOut >= 0 ? fdOut : fdNull, STDOUT_FILENO);
        dup2(fdIn >= 0 ? fdIn : fdNull, STDIN_FILENO);
        dup2(fdNull, STDERR_FILENO);
    } else {
        if (fdOut >= 0) dup2(fdOut, STDOUT_FILENO);
        if (fdIn >= 0) dup2(fdIn, STDIN_FILENO);
    }
    // dup2 onto a descriptor it already is leaves its close-on-exec flag.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        fcntl(fd, F_SETFD, 0);
    if (0 != (p->flags & VLIBC_SPAWN_DETACH)) {
        VLIBIFileLockForgetAll();
        setsid();
        if (fdDir < 0 && 0 != chdir("/")) {
            // Still run the program; it only loses the guarantee of a neutral cwd.
        }
    }
    if (nullptr != envp) {
        execve(p->szProg, const_cast<char *const *>(p->argv), envp);
    } else {
        execv(p->szProg, const_cast<char *const *>(p->argv));
    }
    child_fail(fdReport, errno);
}

void not_started(VLIBC_CHILD *pChild, VLIBC_CHILD_END end, int err) {
    VLIBIChildSettle(pChild);
    pChild->end = end;
    pChild->err = err;
    errno = err;
}

}  // namespace

VLIBC_CHILD::~VLIBC_CHILD() {
    if (proc.pid > 0) {
        // Killed and reaped before the caller's SIGCHLD disposition returns.
        VLIBCChildGuard child(proc.release());
    }
    VLIBCErrKeep keep;
    VLIBIChildSettle(this);
}

int VLIBCSpawn(const VLIBC_SPAWN *pSpawn, VLIBC_CHILD *pChild) {
    if (nullptr == pChild) {
        VLOG(LOG_ERR, "no child record");
        errno = EINVAL;
        return -1;
    }
    pChild->waitStatus = 0;
    if (nullptr == pSpawn || nullptr == pSpawn->szProg || nullptr == pSpawn->argv || nullptr == pSpawn->argv[0] ||
        pChild->proc.pid > 0) {
        VLOG(LOG_ERR, "null program or argument vector");
        pChild->end = VLIBC_CHILD_NOT_STARTED;
        pChild->err = errno = EINVAL;
        return -1;
    }
    if (nullptr != pSpawn->envp && 0 != (pSpawn->flags & VLIBC_SPAWN_ONLY_PATH)) {
        VLOG(LOG_ERR, "an environment and only PATH asked for %s", pSpawn->szProg);
        pChild->end = VLIBC_CHILD_NOT_STARTED;
        pChild->err = errno = EINVAL;
        return -1;
    }
    pChild->szProg = pSpawn->szProg;
    pChild->secLimit = pSpawn->secLimit;

    char szEnvPath[ENV_PATH_SIZE];
    char *envp[2] = {nullptr, nullptr};
    char *const *pEnv = const_cast<char *const *>(pSpawn->envp);
    if (0 != (pSpawn->flags & VLIBC_SPAWN_ONLY_PATH)) {
        const char *szPath = getenv("PATH");
        int n = (nullptr != szPath) ? snprintf(szEnvPath, sizeof szEnvPath, "PATH=%s", szPath) : -1;
        if (n > 0 && static_cast<size_t>(n) < sizeof szEnvPath) envp[0] = szEnvPath;
        pEnv = envp;
    }

    if (0 != VLIBIChildSigchldArm(pChild, pSpawn->secLimit > 0)) {
        int err = errno;
        VLOG(LOG_ERR, "pipe error, errno=%m");
        not_started(pChild, VLIBC_CHILD_NOT_STARTED, err);
        return -1;
    }
    int report[2];
    if (0 != pipe2(report, O_CLOEXEC)) {
        int err = errno;
        VLOG(LOG_ERR, "pipe error, errno=%m");
        not_started(pChild, VLIBC_CHILD_NOT_STARTED, err);
        return -1;
    }
    VLIBCFdGuard rd(report[0]);
    VLIBCFdGuard wr(report[1]);
    pid_t pid = fork();
    if (0 == pid) run_child(pSpawn, report[1], pEnv);
    if (pid < 0) {
        int err = errno;
        VLOG(LOG_ERR, "fork error, errno=%m");
        not_started(pChild, VLIBC_CHILD_NOT_STARTED, err);
        return -1;
    }
    pChild->proc.pid = pid;
    wr.reset();

    int err = 0;
    ssize_t r;
    do {
        r = read(rd.fd, &err, sizeof err);
    } while (r < 0 && EINTR == errno);
    if (r > 0) {
        int status = 0;
        VLIBIChildWait(pChild->proc.release(), &status);
        VLOG(LOG_ERR, "cannot execute %s, errno = %d, %s", pSpawn->szProg, err, strerror(err));
        not_started(pChild, VLIBC_CHILD_NOT_EXECUTED, err);
        return -1;
    }
    pChild->end = VLIBC_CHILD_RUNNING;
    pChild->err = 0;
    return 0;
}
