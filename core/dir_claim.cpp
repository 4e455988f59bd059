// Method: a shared directory such as /tmp is writable by everyone, so a
// fixed name in it may already hold another user's directory, a link or a
// file. What is there is judged by lstat (a link is never followed): a
// directory of ours is used as it is; another user's entry or any link is
// renamed aside under
// a fresh name (root may rename another user's entry even in a sticky
// directory), the event is logged, and our own directory is made in its
// place. Nothing of the other user's is deleted.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : int { ASIDE_ATTEMPTS = 20 };

// Renames szPath to "<path>.aside.<pid>.<n>". Returns 0 or -1 (errno).
int set_aside(const char *szPath, const struct stat *pSt) {
    char aside[PATH_MAX];
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    for (int i = 0; i < ASIDE_ATTEMPTS; ++i) {
        int n = snprintf(aside, sizeof aside, "%s.aside.%d.%ld", szPath, static_cast<int>(getpid()),
                         static_cast<long>(ts.tv_nsec) + i);
        if (n < 0 || static_cast<size_t>(n) >= sizeof aside) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (0 == renameat2(AT_FDCWD, szPath, AT_FDCWD, aside, RENAME_NOREPLACE)) {
            VLOG(LOG_ERR, "%s (mode 0%o, owner %u) is not ours: set aside as %s", szPath,
                 static_cast<unsigned>(pSt->st_mode), static_cast<unsigned>(pSt->st_uid), aside);
            return 0;
        }
        if (EEXIST != errno) return -1;
    }
    return -1;
}

}  // namespace

int VLIBCDirClaim(const char *szPath, mode_t mode) {
    if (nullptr == szPath || '\0' == szPath[0]) {
        errno = EINVAL;
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (int attempt = 0; attempt < ASIDE_ATTEMPTS; ++attempt) {
        struct stat st;
        if (0 == lstat(szPath, &st)) {
            if (S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return 0;
            if (!S_ISLNK(st.st_mode) && st.st_uid == geteuid()) {
                // Our own file in the way: not something to move silently.
                errno = ENOTDIR;
                VLIBC_SET_ERR(VLIBC_ERR_OPEN);
                return -1;
            }
            if (0 != set_aside(szPath, &st) && ENOENT != errno) {
                VLOG(LOG_ERR, "fail to set %s aside, errno = %d, %s", szPath, errno, strerror(errno));
                VLIBC_SET_ERR(VLIBC_ERR_NOT_PERMITTED);
                return -1;
            }
        } else if (ENOENT != errno) {
            VLIBC_SET_ERR(VLIBC_ERR_STAT);
            return -1;
        }
        // Made with no rights for others first, then given its mode, so no
        // one can put anything into it in between.
        if (0 == mkdir(szPath, 0700)) {
            if (0 != chmod(szPath, mode)) {
                VLIBC_SET_ERR(VLIBC_ERR_NOT_PERMITTED);
                return -1;
            }
            return 0;
        }
        if (EEXIST != errno) {
            VLIBC_SET_ERR(VLIBC_ERR_OPEN);
            return -1;
        }
        // Someone made something there meanwhile: judge it again.
    }
    errno = EBUSY;
    VLIBC_SET_ERR(VLIBC_ERR_OPEN);
    return -1;
}
