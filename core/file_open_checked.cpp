// Method: the name is opened once, without following a final symbolic link
// and without blocking (a FIFO planted where a file is expected would
// otherwise stall the open for ever); everything after that is decided on
// the descriptor, so swapping the name afterwards changes nothing. Truncation
// waits until the descriptor has been accepted.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

int VLIBCFileOpenChecked(int dirFd, const char *szPath, int flags, mode_t mode, mode_t kind, int checks,
                         struct stat *pSt) {
    if (nullptr == szPath || '\0' == szPath[0]) {
        errno = EINVAL;
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const bool wantTrunc = 0 != (flags & O_TRUNC);
    const bool wantNonBlock = 0 != (flags & O_NONBLOCK);
    int openFlags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (S_IFDIR == kind) openFlags |= O_DIRECTORY;
    int raw;
    do {
        raw = openat(dirFd, szPath, openFlags, mode);
    } while (raw < 0 && EINTR == errno);
    if (raw < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBCFdGuard fd(raw);
    struct stat st;
    if (0 != fstat(fd.fd, &st)) {
        VLIBC_SET_ERR(VLIBC_ERR_STAT);
        return -1;
    }
    int err = 0;
    if (0 != kind && (st.st_mode & S_IFMT) != kind) {
        err = S_ISDIR(st.st_mode) ? EISDIR : (S_IFDIR == kind ? ENOTDIR : EINVAL);
    } else if (0 != (checks & VLIBC_OPEN_SINGLE_LINK) && S_ISREG(st.st_mode) && 1 != st.st_nlink) {
        err = EMLINK;
    } else if (0 != (checks & VLIBC_OPEN_OWNED) && st.st_uid != geteuid()) {
        err = EPERM;
    }
    if (0 != err) {
        VLOG(LOG_ERR, "%s is not what was expected (mode 0%o, %u links, owner %u)", szPath,
             static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_nlink), static_cast<unsigned>(st.st_uid));
        VLIBC_SET_ERR(VLIBC_ERR_WRONG_KIND);
        errno = err;
        return -1;
    }
    if (!wantNonBlock) {
        int fl = fcntl(fd.fd, F_GETFL);
        if (fl < 0 || fcntl(fd.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            VLIBC_SET_ERR(VLIBC_ERR_OPEN);
            return -1;
        }
    }
    if (wantTrunc && S_ISREG(st.st_mode)) {
        if (0 != ftruncate(fd.fd, 0)) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
        st.st_size = 0;
    }
    if (nullptr != pSt) *pSt = st;
    return fd.release();
}
