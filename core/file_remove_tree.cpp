// Method: every directory is entered through a descriptor opened relative
// to its parent's descriptor with O_NOFOLLOW | O_DIRECTORY, and every entry
// is removed with unlinkat relative to that descriptor. A name swapped for a
// link at any moment is therefore removed as a link (or fails to open as a
// directory); the walk never leaves the tree it started in.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : int { MAX_DEPTH = 256 };

// Empties the directory held by fd (the guard's). Returns 0 or -1 with the
// first failure's code and errno.
int empty_dir(int fd, dev_t dev, int depth) {
    if (depth > MAX_DEPTH) {
        errno = ELOOP;
        VLIBC_SET_ERR(VLIBC_ERR_MALFORMED);
        return -1;
    }
    int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    DIR *d = fdopendir(dup);
    if (nullptr == d) {
        close(dup);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    int rc = 0;
    int firstErrno = 0;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (nullptr == e) break;
        if (0 == strcmp(e->d_name, ".") || 0 == strcmp(e->d_name, "..")) continue;
        if (0 == unlinkat(fd, e->d_name, 0) || ENOENT == errno) continue;
        if (EISDIR != errno && EPERM != errno) {
            if (0 == rc) firstErrno = errno;
            rc = -1;
            continue;
        }
        int sub = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (sub < 0 || 0 != fstat(sub, &st) || st.st_dev != dev) {
            if (sub >= 0) close(sub);
            if (0 == rc) firstErrno = EXDEV;
            rc = -1;
            continue;
        }
        VLIBCFdGuard subFd(sub);
        if (0 != empty_dir(subFd.fd, dev, depth + 1) || 0 != unlinkat(fd, e->d_name, AT_REMOVEDIR)) {
            if (0 == rc) firstErrno = errno;
            rc = -1;
        }
    }
    {
        VLIBCErrKeep keep;
        closedir(d);
    }
    if (0 != rc) {
        if (VLIBCErrGet() != VLIBC_ERR_MALFORMED) VLIBC_SET_ERR(VLIBC_ERR_NOT_PERMITTED);
        errno = firstErrno;
    }
    return rc;
}

}  // namespace

int VLIBCFileRemoveTree(int dirFd, const char *szName) {
    if (nullptr == szName || '\0' == szName[0]) {
        errno = EINVAL;
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 == unlinkat(dirFd, szName, 0) || ENOENT == errno) return 0;
    if (EISDIR != errno && EPERM != errno) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_PERMITTED);
        return -1;
    }
    struct stat st;
    VLIBCFdGuard fd(VLIBCFileOpenChecked(dirFd, szName, O_RDONLY, 0, S_IFDIR, 0, &st));
    if (fd.fd < 0) return -1;
    if (0 != empty_dir(fd.fd, st.st_dev, 0)) return -1;
    fd.reset();
    if (0 != unlinkat(dirFd, szName, AT_REMOVEDIR) && ENOENT != errno) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_PERMITTED);
        return -1;
    }
    return 0;
}
