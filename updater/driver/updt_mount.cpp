// Forced unmount and the mount of the disk's system root partition. The
// paths reach the programs as single arguments.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "storage.h"
#include "updt_driver.h"
#include "vlibc_exec.h"
#include "vlibc_log.h"

int UPDTUmount(const char *szPath) {
    VLIBC_CMD cmd;
    if (szPath == nullptr || VLIBCCmdFormat(&cmd, "/bin/umount -f %s", szPath) != 0) {
        return -1;
    }
    return VLIBCRunArgv(cmd.argv, -1);
}

int UPDTMountRootPartition(const char *szDevice, const char *szMountPoint) {
    VLIBC_CMD cmd;
    if (szDevice == nullptr || szMountPoint == nullptr) {
        return -1;
    }

    // "/bin/mkdir -p %s > /dev/null 2>&1": the runner gives the child
    // "/dev/null" for both streams.
    if (VLIBCCmdFormat(&cmd, "/bin/mkdir -p %s", szMountPoint) != 0) {
        return -1;
    }
    errno = 0;
    int ret = VLIBCRunArgv(cmd.argv, -1);
    if (ret != 0 && errno != EEXIST) {
        VLOG(LOG_ERR, "fail to make directory :%s", szMountPoint);
        return ret;
    }

    char szMounted[UPDT_DEVICE_PATH_SIZE] = {};
    if (VEXOFSInfoGet(szMountPoint, szMounted, sizeof(szMounted)) > 0 && strcmp(szMounted, szDevice) == 0) {
        VLOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevice, szMountPoint);
        return 0;
    }

    if (VLIBCCmdFormat(&cmd, "/bin/mount %s %s", szDevice, szMountPoint) != 0) {
        return -1;
    }
    ret = VLIBCRunArgv(cmd.argv, -1);
    if (ret != 0) {
        VLOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevice, szMountPoint);
    }
    return ret;
}
