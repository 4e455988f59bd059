// Opening an MTD character device, with or without its geometry: the one
// way the MTD operations get at a partition.
#pragma once

#include <mtd/mtd-user.h>

#include "vlibc_guard.h"

enum : int {
    MTD_OPEN_OK = 0,
    MTD_OPEN_FAIL_OPEN = -1,  // open() failed: nothing held
    MTD_OPEN_FAIL_INFO = -2,  // MEMGETINFO failed: the descriptor is closed again
};

// Opens `device` with flags (O_RDONLY or O_RDWR; O_CLOEXEC is added, an
// interrupted open is retried) into *fd, and with a non-null info reads the
// geometry (MEMGETINFO) into *info.
// Returns MTD_OPEN_OK with the descriptor in *fd, or MTD_OPEN_FAIL_OPEN /
// MTD_OPEN_FAIL_INFO with *fd empty and errno from the failed call, so the
// caller can log which step failed in its own words.
int mtd_open_geometry(const char *device, int flags, VLIBCFdGuard *fd, struct mtd_info_user *info);
