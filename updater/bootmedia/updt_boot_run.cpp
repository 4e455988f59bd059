#include "updt_boot_run.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t UPDTBootSpawn(const char *const argv[], int fdOut) { return UPDTBootSpawnIo(argv, -1, fdOut); }

pid_t UPDTBootSpawnIo(const char *const argv[], int fdIn, int fdOut) {
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return -1;
    }
    pid_t pid = fork();
    if (pid != 0) {
        return pid < 0 ? -1 : pid;
    }
    // Child: only async-signal-safe calls from here on.
    int fdNull = open("/dev/null", O_RDWR);
    if (fdNull >= 0) {
        dup2(fdIn >= 0 ? fdIn : fdNull, STDIN_FILENO);
        dup2(fdNull, STDERR_FILENO);
        dup2(fdOut >= 0 ? fdOut : fdNull, STDOUT_FILENO);
        if (fdNull > STDERR_FILENO) {
            close(fdNull);
        }
    } else {
        if (fdIn >= 0) {
            dup2(fdIn, STDIN_FILENO);
        }
        if (fdOut >= 0) {
            dup2(fdOut, STDOUT_FILENO);
        }
    }
    execv(argv[0], const_cast<char *const *>(argv));
    _exit(127);
}

int UPDTBootWait(pid_t pid) {
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

int UPDTBootRun(const char *const argv[], int fdOut) {
    pid_t pid = UPDTBootSpawn(argv, fdOut);
    if (pid < 0) {
        return -1;
    }
    return UPDTBootWait(pid);
}

int UPDTBootScratchCreate(const char *szPath) {
    if (szPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (unlink(szPath) < 0 && errno != ENOENT) {
        return -1;
    }
    int fd;
    do {
        fd = open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
