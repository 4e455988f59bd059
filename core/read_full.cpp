/*
 * Reads until cb bytes arrive or end of file, retrying on EINTR. A short count means end of file,
 * and -1 means any other read error.
 */
#include <cerrno>
#include <unistd.h>

#include "vlibc_io.h"

ssize_t VLIBCReadFull(int fd, void *buf, size_t cb) {
    auto *p = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < cb) {
        ssize_t n = read(fd, p + got, cb - got);
        if (n < 0) {
            if (EINTR == errno) continue;
            return -1;
        }
        if (0 == n) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}
