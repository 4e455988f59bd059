// Staging of the root file-system archive and the add-on archives.
//
// Method: the unpack runs "xz -cd" in a child of the core runner (in a
// session, and so a process group, of its own) while the parent reports
// progress from the size of the growing target. The parent waits for the
// child's end through the runner's poll, which wakes the moment the child
// ends, however it ends, so the parent never sleeps past that end and never
// polls forever, yet wakes once a second to write a progress record while
// the child runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage.h"
#include "updt_driver.h"
#include "updt_space.h"
#include "updt_staging.h"
#include "updt_status.h"
#include "updt_format.h"
#include "updt_group_tools.h"
#include "updt_stage_move.h"
#include "vlibc_exec.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : int { PROGRESS_INTERVAL_MS = 1000 };

// The root archive's two staged names, unpacked and packed.
const char *const kStagedArchives[] = {"VexoUpgrade.tar", "VexoUpgrade.tar.gz"};

const char kSystemPatchFiles[UPDT_PATCH_FILE_COUNT][UPDT_PATCH_FILE_SLOT] = {
    "zImage",
    "rd.bin",
    "updater",
    "VERSION",
};

bool exists_in(int dirFd, const char *szName) {
    struct stat st;
    return fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void write_unpack_progress(int fdTarget, int64_t extractKB, int64_t *pLastSize) {
    // 64-bit status: the unpacked archive passes 2 GiB on the 32-bit
    // appliance, where a plain stat would fail with EOVERFLOW. Taken on our
    // own descriptor, so no name swapped meanwhile changes the figure.
    struct stat64 st;
    if (fstat64(fdTarget, &st) == 0) {
        *pLastSize = st.st_size;
    }
    int64_t sizeKB = *pLastSize / 1024;
    // Without a declared size there is nothing to measure against: the
    // stage stays at 0 until the unpack ends.
    int64_t percent = extractKB > 0 ? sizeKB * 100 / extractKB : 0;
    // An archive larger than its declared size would take the record past
    // the unpack's share, and past 100: the unpack never shows more than
    // its share, so the stage only rises.
    int64_t value = percent * 7 / 10;
    if (value > UPDT_UNPACK_SHARE) {
        value = UPDT_UNPACK_SHARE;
    }
    UPDTSetProgress(UPDT_STAGE_COPY, static_cast<int>(value));
}

// Opens the package's "hda1.tgz" in the package directory held by fdPkg
// (which its owner may write): once, without following a link, and only a
// regular file. Returns the descriptor or -1 (logged).
int open_source_archive(int fdPkg) {
    int fd = VLIBCFileOpenChecked(fdPkg, "hda1.tgz", O_RDONLY, 0, S_IFREG, 0, nullptr);
    if (fd < 0) {
        VLOG(LOG_ERR, "fail to open %s/hda1.tgz [%m]", gszUpdateDir);
    }
    return fd;
}

// Creates szName afresh in the volume directory held by fdVol: whatever was
// there (a link planted by a user, a FIFO, an old file) is removed, never
// followed, and the new file is created exclusively. Returns the
// descriptor or -1 (logged).
int create_on_volume(int fdVol, const char *szName) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (unlinkat(fdVol, szName, 0) != 0 && errno != ENOENT) {
            break;
        }
        int fd = openat(fdVol, szName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0) {
                break;
            }
            return fd;
        }
        // Planted again between the removal and the creation: once more.
    }
    VLOG(LOG_ERR, "fail to create %s/%s [%m]", gszUpgradeVolume, szName);
    return -1;
}

// Runs the unpack child and reports progress. The child is "xz -cd" with
// the archive as its standard input and the target as its standard output,
// both opened here: no shell and no name is left for a link to redirect.
// Returns 0 when xz succeeded, with the target, still open for reading and
// writing, in *pFdTarget.
int unpack_root_archive(const char *szSource, const char *szTarget, int fdPkg, int fdVol, int64_t extractKB,
                        int *pFdTarget) {
    // The command as the log shows it.
    char szCmd[UPDT_CMD_SIZE * 2];
    if (UPDTFormat(szCmd, sizeof(szCmd), "/usr/bin/xz -cd %s > %s", szSource, szTarget) != 0) {
        VLOG(LOG_ERR, "command for %s does not fit", szSource);
        return -1;
    }
    VLIBCFdGuard src(open_source_archive(fdPkg));
    if (src.fd < 0) {
        return -1;
    }
    VLIBCFdGuard dst(create_on_volume(fdVol, "VexoUpgrade.tar"));
    if (dst.fd < 0) {
        return -1;
    }

    // xz gets the archive and the target as its standard input and output,
    // and a session of its own: whatever is left of it when the unpack is
    // given up is killed with its whole group.
    const char *argv[] = {"xz", "-cd", nullptr};
    VLIBC_SPAWN spawn = {
        .szProg = "/usr/bin/xz", .argv = argv, .fdIn = src.fd, .fdOut = dst.fd, .flags = VLIBC_SPAWN_DETACH};
    VLIBC_CHILD child;
    if (VLIBCSpawn(&spawn, &child) != 0) {
        if (child.end == VLIBC_CHILD_NOT_EXECUTED) {
            VLOG(LOG_ERR, "UPDTExecute(%s) fail.", szCmd);
        } else {
            VLOG(LOG_ERR, "VLIBCProcFork fail[0x%04X %s:%d]", (unsigned)VLIBCErrGet(),
                 VLIBCErrGetFile() ? VLIBCErrGetFile() : "(null)", (int)VLIBCErrGetLine());
        }
        return -1;
    }
    const pid_t pid = child.proc.pid;
    src.reset();

    int64_t lastSize = 0;
    int running = VLIBCChildPoll(&child, 0);
    while (running == 1) {
        write_unpack_progress(dst.fd, extractKB, &lastSize);
        running = VLIBCChildPoll(&child, PROGRESS_INTERVAL_MS);
    }

    bool blOk = child.end == VLIBC_CHILD_EXITED && WEXITSTATUS(child.waitStatus) == 0;
    if (!blOk) {
        if (child.end == VLIBC_CHILD_KILLED) {
            VLOG(LOG_ERR, "unpack child %d ended by signal %d", (int)pid,
                 WIFSIGNALED(child.waitStatus) ? WTERMSIG(child.waitStatus) : 0);
        } else if (child.end == VLIBC_CHILD_LOST || child.end == VLIBC_CHILD_WAIT_FAILED) {
            // The runner has killed and reaped what it could not wait for.
            errno = child.err;
            VLOG(LOG_ERR, "waitid(%d) failed [%m]", (int)pid);
        }
        VLOG(LOG_ERR, "UPDTExecute(%s) fail.", szCmd);
    }
    if (blOk && fsync(dst.fd) != 0) {
        VLOG(LOG_ERR, "fail to write %s [%m]", szTarget);
        blOk = false;
    }
    if (!blOk) {
        return -1;
    }
    *pFdTarget = dst.release();
    return 0;
}

// The volume as an absolute path. The staging's shell commands run in the
// update package directory, our working directory, but the argument-vector
// runner starts its children in "/": a relative -v path has to name the
// same place for both, or the clean-up would remove something else.
// Returns 0, or -1 (logged) when the path does not fit.
int resolve_volume(char *szOut, size_t cbOut) {
    int rc = gszUpgradeVolume[0] == '/' ? UPDTFormat(szOut, cbOut, "%s", gszUpgradeVolume)
                                        : UPDTFormat(szOut, cbOut, "%s/%s", gszUpdateDir, gszUpgradeVolume);
    if (rc != 0) {
        VLOG(LOG_ERR, "path of the volume %s in %s does not fit", gszUpgradeVolume, gszUpdateDir);
    }
    return rc;
}

// Root archive failures: remove whatever any run staged on the volume,
// relative to the volume directory and without following a link.
void staging_failure_cleanup(const char *szVolume, int fdVol) {
    for (const char *szName : kStagedArchives) {
        if (unlinkat(fdVol, szName, 0) != 0 && errno != ENOENT) {
            VLOG(LOG_ERR, "unlink %s/%s fail [%m]", szVolume, szName);
        }
    }
    if (VLIBCFileRemoveTree(fdVol, "VexoUpgradePackages") != 0) {
        VLOG(LOG_ERR, "remove %s/VexoUpgradePackages fail [%m]", szVolume);
    }
    VLOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
}

// The group-install marker counts only when root made it: "/tmp" is
// writable by everyone, and a marker planted by a user would have tools
// extracted onto the volume.
bool group_install_marked(void) {
    struct stat64 st;
    return lstat64(UPDT_GROUP_INSTALL_MARKER, &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == 0;
}

int stage_root_archive(const PATCH_VERSION_INFO *pPatch, int blDecompress, const char *szVolume, int fdPkg, int fdVol) {
    char szSource[UPDT_WORK_PATH_SIZE];
    if (UPDTFormat(szSource, sizeof(szSource), "%s/hda1.tgz", gszUpdateDir) != 0) {
        VLOG(LOG_ERR, "path of hda1.tgz in %s does not fit", gszUpdateDir);
        return -1;
    }
    // Only a package without the archive may skip it; a status that cannot
    // be taken says nothing about whether the root file system is there.
    struct stat st;
    if (fstatat(fdPkg, "hda1.tgz", &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        VLOG(LOG_ERR, "fail to stat %s [%m]", szSource);
        return -1;
    }
    // A root archive an earlier run staged belongs to another package: left
    // beside this one (the unpacked one of a package beside the packed one
    // of the next) the installer would take the wrong one. It goes before
    // the room is measured, so the room it held counts.
    for (const char *szStale : kStagedArchives) {
        if (UPDTStageRemove(fdVol, szStale) != 0) {
            VLOG(LOG_ERR, "unlink %s/%s fail [%m]", szVolume, szStale);
            return -1;
        }
    }
    if (blDecompress == 0 && UPDTCheckStagingSpace(pPatch) == 0) {
        VLOG(LOG_ERR, "Move hda1.tgz to VexoUpgrade.tar.gz");
        // The command as the log has always shown it; the move itself runs
        // on descriptors.
        char szCmd[UPDT_CMD_SIZE * 2];
        if (UPDTFormat(szCmd, sizeof(szCmd), "/bin/mv -f %s/hda1.tgz %s/VexoUpgrade.tar.gz", gszUpdateDir, szVolume) !=
            0) {
            VLOG(LOG_ERR, "UPDTExecute(%s) fail.", "/bin/mv -f hda1.tgz VexoUpgrade.tar.gz");
            return -1;
        }
        if (UPDTStageMove(fdPkg, "hda1.tgz", S_IFREG, fdVol, "VexoUpgrade.tar.gz", szVolume) != 0) {
            VLOG(LOG_ERR, "UPDTExecute(%s) fail.", szCmd);
            return -1;
        }
        return 0;
    }

    VLOG(LOG_ERR, "Decompress hda1.tgz to VexoUpgrade.tar");
    char szTarget[UPDT_WORK_PATH_SIZE];
    VLIBCFdGuard target;
    if (UPDTFormat(szTarget, sizeof(szTarget), "%s/VexoUpgrade.tar", szVolume) != 0 ||
        unpack_root_archive(szSource, szTarget, fdPkg, fdVol, pPatch != nullptr ? pPatch->extractSize : 0,
                            &target.fd) != 0) {
        return -1;
    }
    if (!group_install_marked()) {
        return 0;
    }
    VLOG(LOG_ERR, "Get tools for group install");
    return UPDTExtractGroupTools(fdVol, target.fd, szTarget, szVolume);
}

void stage_packages(const char *szVolume, int fdPkg, int fdVol) {
    UPDTSetProgress(UPDT_STAGE_COPY, UPDT_UNPACK_SHARE);
    if (exists_in(fdPkg, "packages") &&
        UPDTStageMove(fdPkg, "packages", S_IFDIR, fdVol, "VexoUpgradePackages", szVolume) != 0) {
        VLOG(LOG_ERR, "mv packages to %s/VexoUpgradePackages fail.", gszUpgradeVolume);
    }
    if (exists_in(fdPkg, "indexdb.tgz") &&
        UPDTStageMove(fdPkg, "indexdb.tgz", S_IFREG, fdVol, "VexoUpgradeIndexdb.tgz", szVolume) != 0) {
        VLOG(LOG_ERR, "mv indexdb.tgz to %s/VexoUpgradeIndexdb.tgz fail.", gszUpgradeVolume);
    }
}

}  // namespace

int UPDTGetSystemPatchFiles(void *pBuf, size_t cbBuf, int *pCount) {
    if (pBuf == nullptr || cbBuf == 0 || pCount == nullptr) {
        VLOG(LOG_ERR, "parameter cannot be NULL");
        return -1;
    }
    if (cbBuf < sizeof(kSystemPatchFiles)) {
        VLOG(LOG_ERR, "buffer of %zu bytes cannot hold the file list", cbBuf);
        return -1;
    }
    memcpy(pBuf, kSystemPatchFiles, sizeof(kSystemPatchFiles));
    *pCount = UPDT_PATCH_FILE_COUNT;
    return UPDT_PATCH_FILE_COUNT;
}

int UPDTStageArchives(const PATCH_VERSION_INFO *pPatch, int blDecompress) {
    char szVolume[UPDT_WORK_PATH_SIZE];
    if (resolve_volume(szVolume, sizeof(szVolume)) != 0) {
        VLOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        return -1;
    }
    // Everything on the volume is done relative to its directory, held open
    // for the whole staging.
    VLIBCFdGuard vol(open(szVolume, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (vol.fd < 0) {
        VLOG(LOG_ERR, "fail to open %s [%m]", szVolume);
        VLOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        return -1;
    }
    // And everything of the package relative to the package directory, our
    // working directory, opened once: its name may be pointed elsewhere by
    // its owner meanwhile, the directory we are in may not.
    VLIBCFdGuard pkg(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (pkg.fd < 0) {
        VLOG(LOG_ERR, "fail to open %s [%m]", gszUpdateDir);
        VLOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        return -1;
    }
    if (stage_root_archive(pPatch, blDecompress, szVolume, pkg.fd, vol.fd) != 0) {
        staging_failure_cleanup(szVolume, vol.fd);
        return -1;
    }
    stage_packages(szVolume, pkg.fd, vol.fd);
    // The names staged in the volume are durable before success is told.
    if (fsync(vol.fd) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", szVolume);
        staging_failure_cleanup(szVolume, vol.fd);
        return -1;
    }
    return 0;
}
