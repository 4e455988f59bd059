// Backup of the disk boot images, with the checksum file that lists them,
// into "vexob@ckup" on the upgrade volume.
//
// Method: other users may write the volume, so the directory and its files
// are never reached through a name they could have planted. The backup is
// made in a directory of root's made afresh beside the name (mkdtemp), each
// file created exclusively inside it, filled by descriptor from the image
// opened on the boot partition, checked for its full size and synced. It
// holds every image of the plan the partition has, so that it is a set
// that verifies against its own checksum file. It then takes the name
// (a link or another user's entry there set aside first), unless the
// backup already there verifies and the new one does not (an install was
// cut off between its renames) or the partition already holds this
// package's images: then the old system kept there stays, and is what the
// restore puts back. The held directory is what the restore reads.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_boot_backup.h"
#include "updt_boot_run.h"
#include "updt_driver.h"
#include "updt_format.h"
#include "updt_patch.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : uint32_t {
    BACKUP_COPY_CHUNK = 65536,
    BACKUP_FILE_MODE = 0644,
    BACKUP_DIR_MODE = 0755,
};

VLIBCFdGuard gBackupDir;
// The backup held is one an earlier run made, kept as the set that verifies.
bool gKeptSet = false;

// Copies the regular file szSource into the directory dirFd as szName.
// Returns 0; -1 (errno set) when the source cannot be opened or is not a
// regular file, or the copy cannot be made whole (nothing is left under
// szName then).
int backup_one(int dirFd, const char *szSource, const char *szName) {
    struct stat st;
    VLIBCFdGuard src(VLIBCFileOpenChecked(AT_FDCWD, szSource, O_RDONLY, 0, S_IFREG, 0, &st));
    if (src.fd < 0 || VLIBCFileRemoveTree(dirFd, szName) != 0) {
        return -1;
    }
    VLIBCFdGuard dst(
        openat(dirFd, szName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, BACKUP_FILE_MODE));
    if (dst.fd < 0) {
        return -1;
    }
    VLIBCTempFileGuard partial;
    if (partial.arm(dirFd, szName) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (UPDTBootCopyFd(src.fd, dst.fd, static_cast<uint64_t>(st.st_size), nullptr) != 0 || fsync(dst.fd) != 0 ||
        dst.close() != 0) {
        return -1;
    }
    partial.commit();
    return 0;
}

// Backs up "/tmp/bootmnt/<szName>". Returns 0, or -1 with the command line
// of the shell form in szCmd for the caller's message.
int backup_image(int dirFd, const char *szName, char *szCmd, size_t cbCmd) {
    char szSource[UPDT_PATH_SIZE];
    if (UPDTFormat(szCmd, cbCmd, "cp -f %s/%s %s/%s", UPDT_BOOT_MOUNT, szName, gszUpgradeVolume,
                   UPDT_BOOT_BACKUP_DIR) != 0 ||
        UPDTFormat(szSource, sizeof(szSource), "%s/%s", UPDT_BOOT_MOUNT, szName) != 0) {
        return -1;
    }
    return backup_one(dirFd, szSource, szName);
}

// Puts the directory szName of the volume, held as fdNew, at the name
// "vexob@ckup": exchanged with what stands there, which then goes (links as
// links). What took the name must be the directory held. Returns 0 or -1.
int take_dir_name(int volumeFd, const char *szName, int fdNew) {
    int rc = renameat2(volumeFd, szName, volumeFd, UPDT_BOOT_BACKUP_DIR, RENAME_EXCHANGE);
    if (rc == 0) {
        (void)VLIBCFileRemoveTree(volumeFd, szName);
    } else if (errno == ENOENT || (errno == EINVAL && VLIBCFileRemoveTree(volumeFd, UPDT_BOOT_BACKUP_DIR) == 0)) {
        rc = renameat2(volumeFd, szName, volumeFd, UPDT_BOOT_BACKUP_DIR, RENAME_NOREPLACE);
    }
    struct stat held, named;
    if (rc != 0 || fstat(fdNew, &held) != 0 ||
        fstatat(volumeFd, UPDT_BOOT_BACKUP_DIR, &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        if (rc == 0) {
            errno = EXDEV;
        }
        return -1;
    }
    return 0;
}

}  // namespace

int UPDTBootBackupDirFd(void) { return gBackupDir.fd; }

int UPDTBootBackupIsKeptSet(void) { return gKeptSet ? 1 : 0; }

int UPDTBootCopyFd(int fdIn, int fdOut, uint64_t llSize, uint64_t *pllCopied) {
    static unsigned char buf[BACKUP_COPY_CHUNK];
    uint64_t copied = 0;
    if (pllCopied != nullptr) {
        *pllCopied = 0;
    }
    if (lseek(fdIn, 0, SEEK_SET) == static_cast<off_t>(-1)) {
        return -1;
    }
    for (;;) {
        ssize_t n = VLIBCReadFull(fdIn, buf, sizeof(buf));
        if (n < 0) {
            return -1;
        }
        if (n > 0 && VLIBCWriteAll(fdOut, buf, static_cast<size_t>(n)) != 0) {
            return -1;
        }
        copied += static_cast<uint64_t>(n);
        if (pllCopied != nullptr) {
            *pllCopied = copied;
        }
        if (static_cast<size_t>(n) < sizeof(buf)) {
            break;
        }
    }
    if (copied != llSize) {
        errno = EIO;
        return -2;
    }
    return 0;
}

int UPDTBackupBootImages(void) {
    char szDir[UPDT_PATH_SIZE], szCmd[UPDT_CMD_SIZE], szNew[UPDT_PATH_SIZE];
    gBackupDir.reset();
    gKeptSet = false;
    if (UPDTFormat(szDir, sizeof(szDir), "%s/%s", gszUpgradeVolume, UPDT_BOOT_BACKUP_DIR) != 0 ||
        UPDTFormat(szNew, sizeof(szNew), "%s.XXXXXX", szDir) != 0) {
        VLOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    // The new backup is made in a directory of its own beside the name and
    // takes it only as a set that verifies against its own checksum file.
    VLIBCFdGuard volume(open(gszUpgradeVolume, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (volume.fd < 0 || mkdtemp(szNew) == nullptr) {
        VLOG(LOG_ERR, "Failed to claim %s [%m]", szDir);
        VLOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    const char *szNewName = strrchr(szNew, '/') + 1;
    UPDTPartialDir partial(volume.fd, szNewName);
    VLIBCFdGuard dir(VLIBCFileOpenChecked(volume.fd, szNewName, O_RDONLY, 0, S_IFDIR, VLIBC_OPEN_OWNED, nullptr));
    if (dir.fd < 0 || fchmod(dir.fd, BACKUP_DIR_MODE) != 0) {
        VLOG(LOG_ERR, "Failed to claim %s [%m]", szDir);
        VLOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    // Every image of the plan the partition holds, with the checksum file
    // that lists them: the set that boots, not only what this run replaces.
    for (int i = 0; i < gPatchInfoCount && (gPatchInfo[i].part != nullptr); ++i) {
        const PATCHINFO &info = gPatchInfo[i];
        if (info.file == nullptr) {
            continue;
        }
        if (backup_image(dir.fd, info.file, szCmd, sizeof(szCmd)) != 0 && info.fneedupdate == 1 &&
            info.frequired == 1) {
            VLOG(LOG_ERR, "Failed to back up %s/%s [%m]", UPDT_BOOT_MOUNT, info.file);
            VLOG(LOG_ERR, "fail to backup images. %s", szCmd);
            return -1;
        }
    }
    if (backup_image(dir.fd, UPDT_CKSUM_FILE, szCmd, sizeof(szCmd)) != 0 && errno != ENOENT) {
        VLOG(LOG_ERR, "Failed to back up %s/%s [%m]", UPDT_BOOT_MOUNT, UPDT_CKSUM_FILE);
        VLOG(LOG_ERR, "fail to backup images. %s", szCmd);
        return -1;
    }
    if (fsync(dir.fd) != 0) {
        VLOG(LOG_ERR, "Failed to back up %s/%s [%m]", UPDT_BOOT_MOUNT, UPDT_CKSUM_FILE);
        return -1;
    }
    // A partition an install left half done (a kill between its renames)
    // does not verify, and one that already holds this package's images is
    // not what came before them: either way the backup already kept is the
    // old system, and stays.
    const bool blVerified = VEXOCksumVerify(szNew) == 0;
    const bool blInstalled = UPDTBootPartitionHoldsPackage() != 0;
    // The name is root's directory from here on: a link or another user's
    // entry there is set aside, never written through.
    VLIBCFdGuard old(VLIBCDirClaimAt(volume.fd, UPDT_BOOT_BACKUP_DIR, BACKUP_DIR_MODE));
    if (old.fd < 0) {
        VLOG(LOG_ERR, "Failed to claim %s [%m]", szDir);
        VLOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    if ((!blVerified || blInstalled) && VEXOCksumVerify(szDir) == 0) {
        gKeptSet = true;
        VLOG(LOG_ERR, "%s kept: the boot partition %s", szDir,
             blInstalled ? "already holds the images of this package" : "does not verify against its checksum file");
        gBackupDir.reset(old.release());
        return 0;
    }
    old.reset();
    if (take_dir_name(volume.fd, szNewName, dir.fd) != 0) {
        VLOG(LOG_ERR, "Failed to claim %s [%m]", szDir);
        VLOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    partial.done();
    (void)fsync(volume.fd);
    gBackupDir.reset(dir.release());
    return 0;
}
