/*
 * Opens an MTD device node close-on-exec, retrying interrupted opens, then optionally reads its
 * geometry; every failure leaves the guard empty, with errno from the failed call.
 */
#include "mtd_open.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

#include "vexo_mtd.h"

int mtd_open_geometry(const char *device, int flags, VLIBCFdGuard *fd, struct mtd_info_user *info) {
    int f = -1;
    do {
        f = open(device, flags | O_CLOEXEC);
    } while (f < 0 && errno == EINTR);
    // Set before the check, so a failed open leaves the guard holding -1 rather than an earlier
    // descriptor.
    fd->reset(f);
    if (f < 0) {
        return MTD_OPEN_FAIL_OPEN;
    }
    if (info != nullptr) {
        memset(info, 0, sizeof(*info));
        if (ioctl(f, VEXO_MTD_REQ_MEMGETINFO, info) < 0) {
            fd->reset();  // keeps errno
            return MTD_OPEN_FAIL_INFO;
        }
    }
    return MTD_OPEN_OK;
}
