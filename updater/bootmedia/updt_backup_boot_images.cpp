// Backup of the disk boot images that the install is about to replace,
// with the checksum file that lists them.
#include <cerrno>
#include <sys/stat.h>

#include "updt_driver.h"
#include "updt_execute.h"
#include "updt_patch.h"
#include "updt_format.h"
#include "vlibc_log.h"

int UPDTBackupBootImages(void)
{
    char szQDir[UPDT_PATH_SIZE], szQSource[UPDT_PATH_SIZE], szCmd[UPDT_CMD_SIZE];
    if (UPDTQuotePath(szQDir, sizeof(szQDir), "%s/%s", gszUpgradeVolume, UPDT_BOOT_BACKUP_DIR) != 0 ||
        UPDTFormat(szCmd, sizeof(szCmd), "/bin/mkdir -p %s", szQDir) != 0 || UPDTExecute(szCmd) != 0) {
        VLOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    for (int i = 0; i < gPatchInfoCount && gPatchInfo[i].part; ++i) {
        const PATCHINFO &info = gPatchInfo[i];
        if (info.fneedupdate != 1 || !info.file) {
            continue;
        }
        int rc = -1;
        if (UPDTQuotePath(szQSource, sizeof(szQSource), "%s/%s", UPDT_BOOT_MOUNT, info.file) == 0 &&
            UPDTFormat(szCmd, sizeof(szCmd), "cp -f %s %s", szQSource, szQDir) == 0) {
            rc = UPDTExecute(szCmd);
        }
        if (rc != 0 && info.frequired == 1) {
            VLOG(LOG_ERR, "fail to backup images. %s", szCmd);
            return -1;
        }
    }
    // The checksum file verifies the images: it is saved with them, so a
    // restore puts back a set that verifies, not old images under a new list.
    char szInstalled[UPDT_PATH_SIZE];
    struct stat64 st;
    if (UPDTFormat(szInstalled, sizeof(szInstalled), "%s/%s", UPDT_BOOT_MOUNT, UPDT_CKSUM_FILE) != 0) {
        return -1;
    }
    if (lstat64(szInstalled, &st) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        VLOG(LOG_ERR, "fail to backup images. %s [%m]", szInstalled);
        return -1;
    }
    if (UPDTQuotePath(szQSource, sizeof(szQSource), "%s", szInstalled) != 0 ||
        UPDTFormat(szCmd, sizeof(szCmd), "cp -f %s %s", szQSource, szQDir) != 0 || UPDTExecute(szCmd) != 0) {
        VLOG(LOG_ERR, "fail to backup images. %s", szCmd);
        return -1;
    }
    return 0;
}
