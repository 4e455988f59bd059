// The copy of the new boot images that the system migration tool reads from
// the root partition ("/tmpRoot"), made after a successful update.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "storage.h"
#include "updt_driver.h"
#include "updt_format.h"
#include "updt_space.h"
#include "updt_staging.h"
#include "vlibc_exec.h"
#include "vlibc_log.h"

namespace {

// Steps of the image backup that run while the root partition may be
// mounted; the caller unmounts "/tmpRoot" after any of them.
void backup_images_to_root(void) {
    char files[UPDT_PATCH_FILE_LIST_SIZE / UPDT_PATCH_FILE_SLOT][UPDT_PATCH_FILE_SLOT] = {};
    int nFiles = 0;
    if (UPDTGetSystemPatchFiles(files, sizeof(files), &nFiles) < 0) {
        VLOG(LOG_ERR, "fail to get system patch file names");
        return;
    }
    char szDev[UPDT_DEVICE_PATH_SIZE] = {};
    if (VEXOSysRootDevGet(szDev, sizeof(szDev)) != 0 || UPDTMountRootPartition(szDev, UPDT_TMP_ROOT) != 0) {
        VLOG(LOG_ERR, "fail to mount root partition at %s", UPDT_TMP_ROOT);
        return;
    }
    const char szTarget[] = UPDT_TMP_ROOT UPDT_SYSTEM_PATCH_DIR;
    if (UPDTCheckImageBackupSpace(files, nFiles) != 0) {
        return;
    }

    VLIBC_CMD cmd;
    if (VLIBCCmdFormat(&cmd, "/bin/rm -rf %s", szTarget) != 0) {
        return;
    }
    int ret = VLIBCRunArgv(cmd.argv, -1);
    if (ret != 0) {
        VLOG(LOG_ERR, "fail to clear vexo boot folder (%s). WEXITSTATUS()=%d", szTarget, ret);
    }
    if (VLIBCCmdFormat(&cmd, "/bin/mkdir -p %s", szTarget) != 0) {
        return;
    }
    errno = 0;
    ret = VLIBCRunArgv(cmd.argv, -1);
    if (ret != 0 && errno != EEXIST) {
        VLOG(LOG_ERR, "fail to create vexo boot folder (%s). WEXITSTATUS()=%d", szTarget, ret);
        VLOG(LOG_ERR, "fail to make vexo boot folder (%s).", szTarget);
        return;
    }
    for (int i = 0; i < nFiles; ++i) {
        ret = VLIBCCmdFormat(&cmd, "/bin/cp -f %s %s", files[i], szTarget) == 0 ? VLIBCRunArgv(cmd.argv, -1) : -1;
        if (ret != 0) {
            VLOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s), WEXITSTATUS()=%d", files[i], szTarget,
                 ret);
            VLOG(LOG_ERR, "fail to back up image to %s", szTarget);
            return;
        }
    }
    VLOG(LOG_ERR, "successfully backup image for System Migration in path (%s).", szTarget);
}

}  // namespace

void UPDTBackupSystemMigrationImages(void) {
    backup_images_to_root();
    UPDTUmount(UPDT_TMP_ROOT);
}
