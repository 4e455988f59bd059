// The path form of VLIBCDirClaimAt: the parent directory is taken as the
// path names it (the callers' shared directories such as /tmp are the
// system's own), the last component is claimed inside it.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

int VLIBCDirClaim(const char *szPath, mode_t mode) {
    if (nullptr == szPath || '\0' == szPath[0]) {
        errno = EINVAL;
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    char parent[PATH_MAX];
    size_t len = strlen(szPath);
    while (len > 1 && '/' == szPath[len - 1])
        --len;
    if (len >= sizeof parent) {
        errno = ENAMETOOLONG;
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    memcpy(parent, szPath, len);
    parent[len] = '\0';
    char *slash = strrchr(parent, '/');
    const char *leaf = parent;
    const char *dir = ".";
    if (nullptr != slash) {
        *slash = '\0';
        leaf = slash + 1;
        dir = (slash == parent) ? "/" : parent;
    }
    VLIBCFdGuard parentFd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.fd < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBCFdGuard claimed(VLIBCDirClaimAt(parentFd.fd, leaf, mode));
    return claimed.fd >= 0 ? 0 : -1;
}
