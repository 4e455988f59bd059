// The copy of the new boot images that the system migration tool reads from
// the root partition ("/tmpRoot"), made after a successful update.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "storage.h"
#include "updt_driver.h"
#include "updt_format.h"
#include "updt_space.h"
#include "updt_staging.h"
#include "vlibc_exec.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

// Copies the package file szName (in the package directory, the working
// directory, which other users may write) into szTarget. The file is opened
// once, without following a link and without waiting on a FIFO, and must be
// a regular file; cp then reads that very file through its standard input,
// so nothing swapped in at the name afterwards is read. Returns cp's exit
// status, 1 (what cp answers for a source it cannot read) when the file
// cannot be opened as a regular file, or -1 when cp cannot run.
int copy_package_file(const char *szName, const char *szTarget) {
    VLIBCFdGuard src(VLIBCFileOpenChecked(AT_FDCWD, szName, O_RDONLY, 0, S_IFREG, 0, nullptr));
    if (src.fd < 0) {
        VLOG(LOG_ERR, "cannot open package file %s: %s", szName, strerror(errno));
        return 1;
    }
    char szDst[UPDT_PATH_SIZE];
    if (UPDTFormat(szDst, sizeof(szDst), "%s/%s", szTarget, szName) != 0) {
        return -1;
    }
    const char *const argv[] = {"/bin/cp", "-f", "/proc/self/fd/0", szDst, nullptr};
    VLIBC_SPAWN spawn;
    spawn.szProg = argv[0];
    spawn.argv = argv;
    spawn.fdIn = src.fd;
    return VLIBCRun(&spawn);
}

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
        ret = copy_package_file(files[i], szTarget);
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
