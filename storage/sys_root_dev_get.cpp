// The device that holds the system root file system.
#include <cstdio>

#include "storage.h"
#include "vlibc_file.h"

int VEXOSysRootDevGet(char *szDev, size_t cbDev)
{
    if (!szDev || cbDev == 0) {
        return -1;
    }
    const char *szRoot = VLIBCConfSupportRaid() ? STORAGE_ROOT_DEV_RAID : STORAGE_ROOT_DEV_DISK;
    int n = snprintf(szDev, cbDev, "%s", szRoot);
    if (n < 0 || (size_t)n >= cbDev) {
        szDev[0] = '\0';
        return -1;
    }
    return 0;
}
