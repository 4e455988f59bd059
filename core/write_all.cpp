/*
 * Writes a whole buffer to a descriptor, calling write until every byte is taken; a signal
 * interruption is retried, and other failures return -1 with errno set.
 */
#include <cerrno>
#include <unistd.h>

#include "vlibc_io.h"

int VLIBCWriteAll(int fd, const void *buf, size_t cb) {
    const auto *p = static_cast<const unsigned char *>(buf);
    while (cb > 0) {
        ssize_t n = write(fd, p, cb);
        if (n < 0) {
            if (EINTR == errno) continue;
            return -1;
        }
        if (0 == n) {
            // A descriptor that takes nothing would loop for ever.
            errno = ENOSPC;
            return -1;
        }
        // A partial write moves past the bytes taken, so the next call sends only the rest.
        p += n;
        cb -= static_cast<size_t>(n);
    }
    return 0;
}
