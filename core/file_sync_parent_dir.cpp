/*
 * Runs fsync on the directory holding szPath: the text before the last slash, "/" for a name at
 * the root, "." for a bare name.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"

void VLIBCFileSyncParentDir(const char *szPath) {
    char dir[PATH_MAX];
    const char *slash = strrchr(szPath, '/');
    if (nullptr == slash) {
        (void)snprintf(dir, sizeof dir, ".");
    } else if (slash == szPath) {
        (void)snprintf(dir, sizeof dir, "/");
    } else {
        size_t n = static_cast<size_t>(slash - szPath);
        // A parent path too long for the buffer is skipped silently, as are open and fsync
        // failures.
        if (n >= sizeof dir) return;
        memcpy(dir, szPath, n);
        dir[n] = '\0';
    }
    VLIBCFdGuard fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd >= 0) fsync(fd.fd);
}
