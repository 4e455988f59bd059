// The two short run modes: configuration migration at a boot stage, and the
// comparison of the system on the disks with a package during a network
// install.
#include "storage.h"
#include "updt_config.h"
#include "updt_driver.h"
#include "updt_main.h"
#include "updt_version.h"
#include "vlibc_log.h"

int UPDTRunMigration(const UPDT_OPTIONS *pOpt)
{
    CONFIG_UPDATE_INFO info = {};
    if (ConfigUpdateInfoGet(pOpt->szVersionFile, pOpt->szEvent, &info) != 0) {
        return -1;
    }
    int versioned = ConfigUpdateRun(info.buildNumber, info.event, UpdateConfigTable);
    // The every-boot table runs also after a failed versioned run.
    int everyBoot = ConfigUpdateRun(info.buildNumber, info.event, MigrateConfigTable);
    return (versioned == 0 && everyBoot == 0) ? 0 : -1;
}

int UPDTRunDiskCheck(void)
{
    if (!gIsNetworkInstall) {
        VLOG(LOG_ERR, "Bad parameters: is network install: %d", 0);
        return -1;
    }
    int status = 0;
    char szDev[UPDT_DEVICE_PATH_SIZE] = {};
    SYS_VERSION_INFO sys = {};
    PATCH_VERSION_INFO patch = {};
    int result = 0;
    if (VEXOSysRootDevGet(szDev, sizeof(szDev)) != 0 || UPDTMountRootPartition(szDev, UPDT_TMP_ROOT) != 0) {
        VLOG(LOG_ERR, "fail to mount root partition at %s", UPDT_TMP_ROOT);
        status = UPDT_RESULT_MOUNT_ROOT;
    } else if (UPDTReadSystemVersion(UPDT_TMP_ROOT, &sys, &result) != 0) {
        status = 0;  // no installed system to compare with
    } else if (UPDTReadPatchVersion(gszUpgradeVolume, &patch, &result) != 0) {
        status = result;
    } else if (UPDTCompareVersion(&sys, &patch, gIsNetworkInstall, 1, &result) != 0) {
        status = result;
    }
    UPDTUmount(UPDT_TMP_ROOT);
    return status;
}
