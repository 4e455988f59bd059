// One update at a time. Two updates over the same boot media would back up
// each other's half-written partitions and write over them, and both would
// report success; the second one is therefore refused at once.
//
// Method: an exclusive flock on a lock file of root's in a directory only
// root may write ("/var/run"). No other user can create, replace or hold
// that file, so no one else can take the lock or keep it taken; the kernel
// drops it when the holder ends, however it ends, so a killed update never
// blocks the next one.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_patch.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

const char kLockDir[] = "/var/run";
const char kLockName[] = "vexoupdate.lock";

enum : mode_t { LOCK_FILE_MODE = 0600, LOCK_DIR_OPEN_BITS = S_IWGRP | S_IWOTH };

}  // namespace

int UPDTUpdateLockTake(void) {
    VLIBCFdGuard dir(open(kLockDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (dir.fd < 0 || fstat(dir.fd, &st) != 0) {
        VLOG(LOG_ERR, "fail to open %s [%m]", kLockDir);
        return -1;
    }
    // A directory others may write would let them plant the lock file.
    if (st.st_uid != 0 || (st.st_mode & LOCK_DIR_OPEN_BITS) != 0) {
        VLOG(LOG_ERR, "%s is writable by others (owner %u, mode %04o), no update lock there", kLockDir,
             static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        errno = EPERM;
        return -1;
    }
    VLIBCFdGuard fd(VLIBCFileOpenChecked(dir.fd, kLockName, O_RDWR | O_CREAT, LOCK_FILE_MODE, S_IFREG,
                                         VLIBC_OPEN_OWNED | VLIBC_OPEN_SINGLE_LINK, &st));
    if (fd.fd < 0) {
        VLOG(LOG_ERR, "fail to open %s/%s [%m]", kLockDir, kLockName);
        return -1;
    }
    if ((st.st_mode & 07777) != LOCK_FILE_MODE && fchmod(fd.fd, LOCK_FILE_MODE) != 0) {
        VLOG(LOG_ERR, "fail to set the mode of %s/%s [%m]", kLockDir, kLockName);
        return -1;
    }
    int rc;
    do {
        rc = flock(fd.fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        if (err == EWOULDBLOCK) {
            VLOG(LOG_ERR, "another update is running (%s/%s is locked)", kLockDir, kLockName);
        } else {
            VLOG(LOG_ERR, "fail to lock %s/%s [%m]", kLockDir, kLockName);
        }
        errno = err;
        return -1;
    }
    return fd.release();
}
