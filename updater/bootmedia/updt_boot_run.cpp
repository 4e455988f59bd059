/*
 * Creates scratch files afresh and exclusively, never reusing what stands at the name.
 */
#include "updt_boot_run.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int UPDTBootScratchCreate(const char *szPath) {
    if (szPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (unlink(szPath) < 0 && errno != ENOENT) {
        return -1;
    }
    int fd;
    // Retried only while a signal interrupts the open.
    do {
        fd = open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
