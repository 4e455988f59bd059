#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "vlibc_lines.h"
#include "vlibc_log.h"

FILE *VLIBCFileTempfileOpen(char *szTemplate) {
    VLIBC_CHECK_ARG(nullptr != szTemplate, 0, nullptr);
    // mkostemp creates the name exclusively (O_EXCL), so a name planted in
    // advance, a symbolic link included, makes it pick another one.
    int fd = mkostemp(szTemplate, O_CLOEXEC);
    if (fd < 0) {
        VLOG(LOG_ERR, "mkstemp(%s) failed, errno = %d, %s", szTemplate, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "w");
    if (nullptr == fp) {
        int saved = errno;
        close(fd);
        unlink(szTemplate);
        VLOG(LOG_ERR, "fdopen(%s) failed, errno = %d, %s", szTemplate, saved, strerror(saved));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return nullptr;
    }
    return fp;
}
