// Descriptor guard of the platform units: closes on every path without
// touching errno, so the caller's error report stays what the failure set.
#pragma once

#include <cerrno>
#include <unistd.h>

struct VexoFdGuard {
    int fd = -1;
    explicit VexoFdGuard(int f) : fd(f) {}
    VexoFdGuard(const VexoFdGuard &) = delete;
    VexoFdGuard &operator=(const VexoFdGuard &) = delete;
    ~VexoFdGuard() {
        if (fd >= 0) {
            int saved = errno;
            close(fd);
            errno = saved;
        }
    }
};
