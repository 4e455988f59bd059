// Forced unmount and the mount of the disk's system root partition. The
// paths are inserted into the shell commands as single-quoted words.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "storage.h"
#include "updt_driver.h"
#include "updt_execute.h"
#include "updt_format.h"
#include "vlibc_log.h"
#include "vlibc_shell.h"

int UPDTUmount(const char *szPath)
{
    char szQuoted[UPDT_PATH_SIZE];
    char szCmd[UPDT_CMD_SIZE];
    if (!szPath || VLIBCShellQuote(szPath, szQuoted, sizeof(szQuoted)) < 0 ||
        UPDTFormat(szCmd, sizeof(szCmd), "/bin/umount -f %s", szQuoted) != 0) {
        return -1;
    }
    return UPDTShellStatus(UPDTShellRun(szCmd));
}

int UPDTMountRootPartition(const char *szDevice, const char *szMountPoint)
{
    char szQuotedDev[UPDT_PATH_SIZE];
    char szQuotedDir[UPDT_PATH_SIZE];
    char szCmd[UPDT_CMD_SIZE];
    if (!szDevice || !szMountPoint || VLIBCShellQuote(szDevice, szQuotedDev, sizeof(szQuotedDev)) < 0 ||
        VLIBCShellQuote(szMountPoint, szQuotedDir, sizeof(szQuotedDir)) < 0) {
        return -1;
    }

    if (UPDTFormat(szCmd, sizeof(szCmd), "/bin/mkdir -p %s > /dev/null 2>&1", szQuotedDir) != 0) {
        return -1;
    }
    errno = 0;
    int ret = UPDTShellStatus(UPDTShellRun(szCmd));
    if (ret != 0 && errno != EEXIST) {
        VLOG(LOG_ERR, "fail to make directory :%s", szMountPoint);
        return ret;
    }

    char szMounted[UPDT_DEVICE_PATH_SIZE] = {};
    if (VEXOFSInfoGet(szMountPoint, szMounted, sizeof(szMounted)) > 0 && strcmp(szMounted, szDevice) == 0) {
        VLOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevice, szMountPoint);
        return 0;
    }

    if (UPDTFormat(szCmd, sizeof(szCmd), "/bin/mount %s %s", szQuotedDev, szQuotedDir) != 0) {
        return -1;
    }
    ret = UPDTShellStatus(UPDTShellRun(szCmd));
    if (ret != 0) {
        VLOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevice, szMountPoint);
    }
    return ret;
}
