// The appliance kernel predates utimensat on some models and offers its own
// call (402) with the same arguments; it is only tried where utimensat is
// missing, and only on the appliance's architecture, where the number is the
// vendor's.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "vlibc_lines.h"
#include "vlibc_log.h"

namespace {

enum : long { VEXO_NR_UTIME = 402 };

int vexo_utime(const char *szPath, const struct timespec times[2]) {
#if defined(__arm__)
    return static_cast<int>(syscall(VEXO_NR_UTIME, szPath, times));
#else
    (void)szPath;
    (void)times;
    errno = ENOSYS;
    return -1;
#endif
}

void set_code_for(int err) {
    if (EPERM == err || EACCES == err || ENOSYS == err) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_PERMITTED);
    } else {
        VLIBC_SET_ERR(VLIBC_ERR_SYSTEM);
    }
}

}  // namespace

int VLIBCFileUTime(const char *szPath, const struct timespec times[2]) {
    VLIBC_CHECK_ARG(((void *)0) != szPath, 0, -1);
    if (0 == utimensat(AT_FDCWD, szPath, times, 0)) return 0;
    if (ENOSYS != errno) {
        int saved = errno;
        VLOG(LOG_ERR, "failed to __NR_utimensat [%s], err: %m", szPath);
        set_code_for(saved);
        errno = saved;
        return -1;
    }
    if (0 == vexo_utime(szPath, times)) return 0;
    int saved = errno;
    VLOG(LOG_ERR, "failed to VEXOUtime [%s], err: %m", szPath);
    set_code_for(saved);
    errno = saved;
    return -1;
}
