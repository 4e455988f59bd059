// The update sequence of update mode: analysis (stage 'A'), boot images
// ('P'), staging and configuration ('C'), completion ('R'), then rollback,
// clean-up and the final report. Each step either goes on to the next one,
// or leaves for the rollback (which also removes the flash backup) or for
// the clean-up.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "updt_config.h"
#include "updt_driver.h"
#include "updt_main.h"
#include "updt_patch.h"
#include "updt_staging.h"
#include "updt_status.h"
#include "updt_format.h"
#include "updt_version.h"
#include "vexo_boot.h"
#include "vexo_mtd.h"
#include "vlibc_exec.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"

namespace {

enum : long { SYS_VEXO_MTD_BUFFER = 405 };  // vendor call: 1 reserve, 0 release
enum : uint32_t { FINAL_MESSAGE_SIZE = 128 };

#define BOOTLOADER_SCRIPT "uboot_do_upd.sh"
#define COMPLETED_MESSAGE "Congratulation!! The update has been completed!!"

// Where a step sends the run next: on to the next step, to the rollback
// step (which also removes the flash backup), or straight to the clean-up.
enum UPDT_NEXT { GO_ON, GO_ROLLBACK, GO_CLEANUP };

struct UPDT_RUN {
    const UPDT_OPTIONS *pOpt;
    int result;
    char stage;
    PATCH_VERSION_INFO patch;
    int fdSavedCwd;
    VEXO_FIS_RECORD *pSnapshot;  // flash: the FIS directory before the update
    int nSnapshot;
    const VEXO_FIS_RECORD *pRollback;  // empty on the disk boot path
    int nRollback;
    int blUsbBoot;            // disk boot partition rather than flash
    int blDiskImagesPending;  // disk: new images in place, old ones restorable
};

UPDT_NEXT fail(UPDT_RUN *pRun, int result, char stage, UPDT_NEXT next) {
    pRun->result = result;
    pRun->stage = stage;
    return next;
}

// Reserve (1) or release (0) the kernel's MTD driver buffer. A kernel
// without the call (ENOSYS) has no buffer to manage. Returns 0 or -1.
//
// 405 is a vendor number: on other kernels it is a different call (from
// 5.1 on, clock_adjtime64 on 32-bit ARM and x86), which must never be made
// with our argument. Only the appliance's kernel, recognised by its own
// sysctl, gets the call, with every argument given; anywhere else the
// buffer does not exist, as on a kernel without the call.
int mtd_driver_buffer(long op) {
    int err = ENOSYS;
    if (access(VEXO_DYN_MODULE_FILE, F_OK) == 0) {
        if (syscall(SYS_VEXO_MTD_BUFFER, op, 0L, 0L, 0L, 0L, 0L) == 0) {
            return 0;
        }
        err = errno;
    }
    VLOG(LOG_ERR, "fail to malloc mtd driver buffer, error = %d, %s", err, strerror(err));
    return err == ENOSYS ? 0 : -1;
}

// The boot loader's own update script, when the package brings one. Only a
// shell that cannot be started fails; the script's exit status (or its
// death) is its own business. Returns 0 or -1.
int VEXORedBootUpdCheckAndApply(void) {
    struct stat64 st;
    if (stat64(BOOTLOADER_SCRIPT, &st) != 0) {
        VLOGLF(LOG_ERR, " Skip bootloader update, no %s exists", BOOTLOADER_SCRIPT);
        return 0;
    }
    VLIBC_CMD cmd;
    if (VLIBCCmdFormat(&cmd, "/bin/sh %s", BOOTLOADER_SCRIPT) != 0) {
        return -1;
    }
    // The script talks to whoever started the updater, as it always has.
    VLIBC_SPAWN spawn = {.szProg = cmd.argv[0], .argv = cmd.argv, .flags = VLIBC_SPAWN_KEEP_STDIO};
    VLIBC_CHILD_END end = VLIBC_CHILD_NOT_STARTED;
    VLIBCRun(&spawn, &end);
    if (end != VLIBC_CHILD_EXITED && end != VLIBC_CHILD_KILLED) {
        VLOGLF(LOG_ERR, "Execute %s Error", cmd.szText);
        return -1;
    }
    return 0;
}

// Step 3 and 4: enter the update package directory and make gszUpdateDir
// its absolute path.
UPDT_NEXT enter_update_dir(UPDT_RUN *pRun, const char *szArgv0) {
    const char *szSlash = szArgv0 != nullptr ? strrchr(szArgv0, '/') : nullptr;
    if (szSlash != nullptr) {
        size_t len = static_cast<size_t>(szSlash - szArgv0);
        if (len >= sizeof(gszUpdateDir)) {
            VLOG(LOG_ERR, "program path too long for the update directory (%zu characters, at most %zu)", len,
                 sizeof(gszUpdateDir) - 1);
            return fail(pRun, UPDT_RESULT_CHDIR, UPDT_STAGE_ANALYSIS, GO_CLEANUP);
        }
        // "/updater" lives in the root directory, not in "".
        if (len == 0) {
            len = 1;
        }
        memcpy(gszUpdateDir, szArgv0, len);
        gszUpdateDir[len] = '\0';
    } else {
        (void)snprintf(gszUpdateDir, sizeof(gszUpdateDir), "%s/upd@te", gszUpgradeVolume);
    }
    if (chdir(gszUpdateDir) != 0) {
        int err = errno;
        VLOG(LOG_ERR, "fail to chdir, errno = %d, %s", err, strerror(err));
        return fail(pRun, UPDT_RESULT_CHDIR, UPDT_STAGE_ANALYSIS, GO_CLEANUP);
    }
    if (getcwd(gszUpdateDir, sizeof(gszUpdateDir)) == nullptr) {
        int err = errno;
        gszUpdateDir[0] = '\0';
        VLOG(LOG_ERR, "fail to get the update directory (at most %zu characters), errno = %d, %s",
             sizeof(gszUpdateDir) - 1, err, strerror(err));
        return fail(pRun, UPDT_RESULT_CHDIR, UPDT_STAGE_ANALYSIS, GO_CLEANUP);
    }
    UPDTSetProgress(UPDT_STAGE_ANALYSIS, 10);
    return GO_ON;
}

// Puts the images saved in "vexob@ckup" back onto the boot partition, which
// the caller holds unlocked (mounted, under the boot lock). Returns 0 or -1
// (logged).
int restore_disk_images(UPDT_RUN *pRun) {
    pRun->blDiskImagesPending = 0;
    if (VEXOBootRestoreImages() != 0) {
        VLOG(LOG_ERR, "fail to restore the boot images from %s/%s", gszUpgradeVolume, UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    return 0;
}

// Steps 9 to 14. The partition is locked again on every way out; the
// guard makes that call unless the last step makes it itself.
UPDT_NEXT patch_disk_boot(UPDT_RUN *pRun) {
    const int blImagesOnly = pRun->pOpt->blImagesOnly;
    if (VEXOBootUnlock() != 0) {
        VLOG(LOG_ERR, "fail to unlock boot partition");
        return fail(pRun, UPDT_RESULT_BOOT_LOCK, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    VLIBCCallGuard bootLock(VEXOBootLock);
    UPDTSetProgress(UPDT_STAGE_PATCH, 10);
    if (VEXOBootInitPatch() != 0) {
        VLOG(LOG_ERR, "fail to initialize patch info");
        return fail(pRun, UPDT_RESULT_PATCH_PLAN, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    UPDTSetProgress(UPDT_STAGE_PATCH, 30);
    if ((gIsGroupUpdate == 0) && UPDTBackupBootImages() != 0) {
        VLOG(LOG_ERR, "failed to backup images");
        return fail(pRun, UPDT_RESULT_BKP_BOOTMEDIA, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    UPDTSetProgress(UPDT_STAGE_PATCH, 40);
    if (VEXOBootInstallPatch(blImagesOnly) != 0) {
        VLOG(LOG_ERR, "failed to install images");
        VEXOBootRestoreImages();
        return fail(pRun, UPDT_RESULT_SPACE, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    pRun->blDiskImagesPending = 1;
    UPDTSetProgress(UPDT_STAGE_PATCH, 60);
    if ((blImagesOnly == 0) && (gIsGroupUpdate == 0) && VEXOBootVerifyPatch() != 0) {
        VLOG(LOG_ERR, "failed to verify images");
        // Images that do not match their checksums must not be booted: the
        // old ones go back while we still hold the partition.
        restore_disk_images(pRun);
        return fail(pRun, UPDT_RESULT_BOOT_LOCK, UPDT_STAGE_PATCH, GO_ROLLBACK);
    }
    UPDTSetProgress(UPDT_STAGE_PATCH, 70);
    if (bootLock.call() != 0) {
        // Reported, but the images are verified and in place: the copy stage
        // still runs, and the rollback leaves them there.
        VLOG(LOG_ERR, "fail to lock boot partition");
        pRun->result = UPDT_RESULT_BOOT_LOCK;
    }
    UPDTSetProgress(UPDT_STAGE_PATCH, 80);
    UPDTSetProgress(UPDT_STAGE_PATCH, 100);
    return GO_ON;
}

// Steps 15 to 17.
UPDT_NEXT patch_flash(UPDT_RUN *pRun) {
    // An update cut short leaves the flash for this run to put back first.
    if (UPDTFlashRecover() < 0) {
        return fail(pRun, UPDT_RESULT_UNKNOWN, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    int cbSnapshot = 0;
    if (VEXOMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbSnapshot) < 0) {
        VLOG(LOG_ERR, "fail to get partition info");
        return fail(pRun, UPDT_RESULT_PARTITION_INFO, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    pRun->pSnapshot = static_cast<VEXO_FIS_RECORD *>(malloc(cbSnapshot > 0 ? static_cast<size_t>(cbSnapshot) : 1));
    if (pRun->pSnapshot == nullptr) {
        int err = errno;
        VLOG(LOG_ERR, "malloc fail, errno = %d, %s", err, strerror(err));
        return fail(pRun, UPDT_RESULT_BOOT_LOCK, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    int count = VEXOMTDGetPartitionInfo(gszDevMtdPartition, pRun->pSnapshot, cbSnapshot, &cbSnapshot);
    if (count < 0) {
        VLOG(LOG_ERR, "fail to get partition info");
        return fail(pRun, UPDT_RESULT_PARTITION_INFO, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    pRun->nSnapshot = count;
    VLOG(LOG_ERR, "number of partitions = [%d]", count);
    for (int i = 0; i < count; ++i) {
        const VEXO_FIS_RECORD &r = pRun->pSnapshot[i];
        VLOG(LOG_ERR, "[%.*s]  0x%08lX  0x%08lX  0x%08lX\n", (int)sizeof(r.name), r.name, (unsigned long)r.flash_base,
             (unsigned long)r.size, (unsigned long)r.data_length);
    }
    UPDTSetProgress(UPDT_STAGE_PATCH, 10);
    if (UPDTInitPatchInfo(pRun->pSnapshot, count) < 0) {
        VLOG(LOG_ERR, "fail to initialize patch info ");
        return fail(pRun, UPDT_RESULT_PATCH_PLAN, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    UPDTSetProgress(UPDT_STAGE_PATCH, 20);
    if ((gIsGroupUpdate == 0) && UPDTBackupOldPartition(pRun->pSnapshot, count) < 0) {
        VLOG(LOG_ERR, "fail to backup old patch info ");
        return fail(pRun, UPDT_RESULT_BKP_BOOTMEDIA, UPDT_STAGE_PATCH, GO_CLEANUP);
    }
    UPDTSetProgress(UPDT_STAGE_PATCH, 60);
    pRun->pRollback = pRun->pSnapshot;
    pRun->nRollback = count;
    if (UPDTDoPatch(pRun->pSnapshot, count) < 0) {
        VLOG(LOG_ERR, "fail to patch new binaries!!");
        return fail(pRun, UPDT_RESULT_UNKNOWN, UPDT_STAGE_PATCH, GO_ROLLBACK);
    }
    UPDTSetProgress(UPDT_STAGE_PATCH, 100);
    pRun->result = UPDT_RESULT_SUCCESS;
    return GO_ON;
}

// Steps 3 to 20. Returns GO_ROLLBACK or GO_CLEANUP; the end of step 20 goes
// on to the rollback step too.
UPDT_NEXT run_steps(UPDT_RUN *pRun, const char *szArgv0, int blUsbBoot) {
    const UPDT_OPTIONS *pOpt = pRun->pOpt;
    UPDT_NEXT next = enter_update_dir(pRun, szArgv0);
    if (next != GO_ON) {
        return next;
    }

    if ((pOpt->blImagesOnly == 0) && (gIsGroupUpdate == 0)) {
        int result = UPDTAnalyzePatch(gIsNetworkInstall, &pRun->patch);
        if (result != 0) {
            int err = errno;
            VLOG(LOG_ERR, "fail to analyze, error = %d, %s", result, strerror(err));
            return fail(pRun, result, UPDT_STAGE_ANALYSIS, GO_CLEANUP);
        }
        UPDTSetProgress(UPDT_STAGE_ANALYSIS, 100);
    }

    if (mtd_driver_buffer(1) != 0) {
        UPDTSetExtraMessage(UPDT_MSG_REBOOT);
        return fail(pRun, UPDT_RESULT_MEMORY, UPDT_STAGE_ANALYSIS, GO_CLEANUP);
    }

    UPDTSetProgress(UPDT_STAGE_PATCH, 0);
    if (VEXORedBootUpdCheckAndApply() != 0) {
        VLOG(LOG_ERR, "fail to check if the uboot update is needed");
        return fail(pRun, UPDT_RESULT_PATCH_PLAN, UPDT_STAGE_PATCH, GO_CLEANUP);
    }

    next = blUsbBoot != 0 ? patch_disk_boot(pRun) : patch_flash(pRun);
    if (next != GO_ON) {
        return next;
    }

    // Copy stage.
    UPDTSetProgress(UPDT_STAGE_COPY, 0);
    if ((pOpt->blImagesOnly == 0) && (gIsGroupUpdate == 0)) {
        if (UPDTStageArchives(&pRun->patch, pOpt->blDecompress) != 0) {
            return fail(pRun, UPDT_RESULT_STAGING, UPDT_STAGE_COPY, GO_ROLLBACK);
        }
        UPDTBackupSystemMigrationImages();
    }

    if ((gIsNetworkInstall == 0) && (gIsGroupUpdate == 0)) {
        CONFIG_UPDATE_INFO info = {};
        if (ConfigUpdateInfoGet(CONFIG_SYSTEM_VERSION_FILE, CONFIG_EVENT_NAME_ALL, &info) != 0) {
            pRun->stage = UPDT_STAGE_COPY;
            return GO_ROLLBACK;
        }
        if (ConfigUpdateRun(info.buildNumber, info.event, UpdateConfigTable) < 0) {
            VLOG(LOG_ERR, "faile to do config update");
        }
    }

    UPDTSetProgress(UPDT_STAGE_COPY, 100);
    UPDTSetProgress(UPDT_STAGE_DONE, 0);
    pRun->stage = UPDT_STAGE_DONE;
    VLOG(LOG_ERR, "%s", COMPLETED_MESSAGE);
    UPDTLog(COMPLETED_MESSAGE);
    return GO_ROLLBACK;
}

// The disk half of the rollback: a step after the install failed (the
// staging, say), so the new images must not be booted with what was not
// staged. The partition was locked again after the install; it is taken
// once more for the restore, as for the install itself. A failed lock alone
// (result 21 after a verified install) leaves the verified images in place.
// Returns 0 or -1.
int rollback_disk_images(UPDT_RUN *pRun) {
    if (pRun->blDiskImagesPending == 0 || pRun->result == UPDT_RESULT_BOOT_LOCK) {
        return 0;
    }
    if (VEXOBootUnlock() != 0) {
        VLOG(LOG_ERR, "fail to unlock boot partition");
        return -1;
    }
    VLIBCCallGuard bootLock(VEXOBootLock);
    int rc = restore_disk_images(pRun);
    if (bootLock.call() != 0) {
        VLOG(LOG_ERR, "fail to lock boot partition");
    }
    return rc;
}

// Step 21.
void rollback(UPDT_RUN *pRun) {
    bool blFlashWhole = true;
    if (pRun->result != 0 && gIsGroupUpdate == 0) {
        int rc = pRun->blUsbBoot != 0 ? rollback_disk_images(pRun) : UPDTRollBack(pRun->pRollback, pRun->nRollback);
        if (rc < 0) {
            VLOG(LOG_ERR, "UPDTRollBack() fail");
            blFlashWhole = pRun->blUsbBoot != 0;
        }
    }
    char szPath[UPDT_WORK_PATH_SIZE];
    if (UPDTFormat(szPath, sizeof(szPath), "%s/%s", gszUpdateDir, UPDT_FLASH_BACKUP_DIR) != 0) {
        return;
    }
    if (!blFlashWhole) {
        // The flash may now hold old and new partitions side by side; the
        // backup is the only whole copy of the old ones left.
        VLOG(LOG_ERR, "the flash is not known to be whole, the old partitions are kept in %s", szPath);
        return;
    }
    // Through the working directory, which is the package directory: a
    // name swapped in it (or on the way to it) is removed, never followed.
    if (UPDTRemoveFlashBackup() != 0) {
        VLOG(LOG_ERR, "fail to remove %s [%d]", szPath, -1);
    }
}

// Step 22.
void cleanup(UPDT_RUN *pRun) {
    if (mtd_driver_buffer(0) != 0) {
        pRun->result = UPDT_RESULT_MEMORY;
        UPDTSetExtraMessage(UPDT_MSG_REBOOT);
    }
    UPDTClosePatchImages();
    UPDTCloseFlashBackup();
    free(pRun->pSnapshot);
    pRun->pSnapshot = nullptr;
    pRun->pRollback = nullptr;
    pRun->nSnapshot = pRun->nRollback = 0;
    if (fchdir(pRun->fdSavedCwd) != 0) {
        int err = errno;
        VLOG(LOG_ERR, "fail to restore the starting directory, errno = %d, %s", err, strerror(err));
        pRun->result = UPDT_RESULT_RESTORE_CWD;
    }
    close(pRun->fdSavedCwd);
    pRun->fdSavedCwd = -1;
}

// Step 23.
int final_report(const UPDT_RUN *pRun) {
    if (pRun->result == 0) {
        UPDTSetProgress(pRun->stage, 0);
        return 0;
    }
    char szMessage[FINAL_MESSAGE_SIZE];
    (void)snprintf(szMessage, sizeof(szMessage), "Failed to accomplish the update! (errno = %d)", pRun->result);
    VLOG(LOG_ERR, "%s", szMessage);
    UPDTLog(szMessage);
    UPDTSetProgress(pRun->stage, -pRun->result);
    return pRun->result;
}

}  // namespace

int UPDTRunUpdate(const UPDT_OPTIONS *pOpt, const char *szArgv0, int blUsbBoot) {
    UPDT_RUN run = {};
    run.pOpt = pOpt;
    run.stage = UPDT_STAGE_ANALYSIS;
    run.fdSavedCwd = -1;
    run.blUsbBoot = blUsbBoot;

    if (blUsbBoot != 0) {
        UPDTLoadDiskPlan();
        VLOG(LOG_ERR, "The VexoBoot partitions exist.");
    } else {
        UPDTLoadFlashPlan();
        VLOG(LOG_ERR, "This is junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
    }

    // Held to the end of the run. A refused run touches nothing of the one
    // that holds it, not even the MTD driver buffer of the clean-up.
    VLIBCFdGuard updateLock(UPDTUpdateLockTake());
    if (updateLock.fd < 0) {
        UPDTSetExtraMessage(UPDT_MSG_UPDATE_RUNNING);
        run.result = UPDT_RESULT_APPLY_LOCK;
        return final_report(&run);
    }

    run.fdSavedCwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (run.fdSavedCwd < 0) {
        int err = errno;
        VLOG(LOG_ERR, "fail to open current directory. errno=%d, %s", err, strerror(err));
        run.result = UPDT_RESULT_OPEN_CWD;
        return final_report(&run);
    }

    if (run_steps(&run, szArgv0, blUsbBoot) == GO_ROLLBACK) {
        rollback(&run);
    }
    cleanup(&run);
    return final_report(&run);
}
