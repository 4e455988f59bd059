// The device that holds the system root file system.
#include <cstdio>

#include "storage.h"
#include "vlibc_file.h"

int VEXOSysRootDevGet(char *szDev, size_t cbDev) {
    if (nullptr == szDev || cbDev == 0) {
        return -1;
    }
    const char *szRoot = 0 != VLIBCConfSupportRaid() ? STORAGE_ROOT_DEV_RAID : STORAGE_ROOT_DEV_DISK;
    int n = snprintf(szDev, cbDev, "%s", szRoot);
    if (n < 0 || static_cast<size_t>(n) >= cbDev) {
        szDev[0] = '\0';
        return -1;
    }
    return 0;
}
