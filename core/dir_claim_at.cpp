// Method: a shared directory such as /tmp or a data volume is writable by
// everyone, so a fixed name in it may already hold another user's
// directory, a link or a file. What is there is judged by its status taken
// without following a link: a directory of ours is opened (checked again
// on the descriptor) and used as it is; another user's entry or any link
// is renamed aside under a fresh name (root may rename another user's
// entry even in a sticky directory), the event is logged, and our own
// directory is made in its place. Nothing of the other user's is deleted.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : int { ASIDE_ATTEMPTS = 20 };

// Renames szName in dirFd to "<name>.aside.<pid>.<n>" there. Returns 0 or
// -1 (errno).
int set_aside(int dirFd, const char *szName, const struct stat *pSt) {
    char aside[PATH_MAX];
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    for (int i = 0; i < ASIDE_ATTEMPTS; ++i) {
        int n = snprintf(aside, sizeof aside, "%s.aside.%d.%ld", szName, static_cast<int>(getpid()),
                         static_cast<long>(ts.tv_nsec) + i);
        if (n < 0 || static_cast<size_t>(n) >= sizeof aside) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (0 == renameat2(dirFd, szName, dirFd, aside, RENAME_NOREPLACE)) {
            VLOG(LOG_ERR, "%s (mode 0%o, owner %u) is not ours: set aside as %s", szName,
                 static_cast<unsigned>(pSt->st_mode), static_cast<unsigned>(pSt->st_uid), aside);
            return 0;
        }
        if (EEXIST != errno) return -1;
    }
    return -1;
}

}  // namespace

int VLIBCDirClaimAt(int dirFd, const char *szName, mode_t mode) {
    if (nullptr == szName || '\0' == szName[0] || nullptr != strchr(szName, '/')) {
        errno = EINVAL;
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (int attempt = 0; attempt < ASIDE_ATTEMPTS; ++attempt) {
        struct stat st;
        if (0 == fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW)) {
            if (S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
                int fd = VLIBCFileOpenChecked(dirFd, szName, O_RDONLY, 0, S_IFDIR, VLIBC_OPEN_OWNED, nullptr);
                if (fd >= 0) return fd;
                // Swapped since it was judged: judge again.
                continue;
            }
            if (!S_ISLNK(st.st_mode) && st.st_uid == geteuid()) {
                errno = ENOTDIR;
                VLIBC_SET_ERR(VLIBC_ERR_OPEN);
                return -1;
            }
            if (0 != set_aside(dirFd, szName, &st) && ENOENT != errno) {
                VLOG(LOG_ERR, "fail to set %s aside, errno = %d, %s", szName, errno, strerror(errno));
                VLIBC_SET_ERR(VLIBC_ERR_NOT_PERMITTED);
                return -1;
            }
        } else if (ENOENT != errno) {
            VLIBC_SET_ERR(VLIBC_ERR_STAT);
            return -1;
        }
        // Made with no rights for others first, then given its mode on the
        // descriptor, so no one can put anything into it in between.
        VLIBCFdGuard made(VLIBCDirMake(dirFd, szName, 0700));
        if (made.fd >= 0) {
            if (0 != fchmod(made.fd, mode)) {
                VLIBC_SET_ERR(VLIBC_ERR_NOT_PERMITTED);
                return -1;
            }
            return made.release();
        }
        if (EEXIST != errno) return -1;
        // Someone made something there meanwhile: judge it again.
    }
    errno = EBUSY;
    VLIBC_SET_ERR(VLIBC_ERR_OPEN);
    return -1;
}
