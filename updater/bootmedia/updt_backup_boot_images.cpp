// Backup of the disk boot images that the install is about to replace,
// with the checksum file that lists them, into "vexob@ckup" on the upgrade
// volume.
//
// Method: other users may write the volume, so the directory and its files
// are never reached through a name they could have planted. The directory
// is claimed (a link or another user's entry at the name is set aside, root's
// own directory made in its place), opened without following a link and
// checked to be root's, and held open for the rest of the run; each backup
// file is made inside it afresh (whatever had the name is removed, the new
// file created exclusively, never through a link), filled by descriptor
// from the image opened on the boot partition, checked for its full size
// and synced. The restore reads the same held directory.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_boot_backup.h"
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

// Opens "<volume>/vexob@ckup" as root's own directory, making it when it
// is missing. Returns the descriptor or -1 (errno set).
int claim_backup_dir(void) {
    VLIBCFdGuard volume(open(gszUpgradeVolume, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (volume.fd < 0) {
        return -1;
    }
    return VLIBCDirClaimAt(volume.fd, UPDT_BOOT_BACKUP_DIR, BACKUP_DIR_MODE);
}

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

}  // namespace

int UPDTBootBackupDirFd(void) { return gBackupDir.fd; }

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
    char szDir[UPDT_PATH_SIZE], szCmd[UPDT_CMD_SIZE];
    gBackupDir.reset();
    if (UPDTFormat(szDir, sizeof(szDir), "%s/%s", gszUpgradeVolume, UPDT_BOOT_BACKUP_DIR) != 0) {
        VLOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    VLIBCFdGuard dir(claim_backup_dir());
    if (dir.fd < 0) {
        VLOG(LOG_ERR, "Failed to claim %s [%m]", szDir);
        VLOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    for (int i = 0; i < gPatchInfoCount && (gPatchInfo[i].part != nullptr); ++i) {
        const PATCHINFO &info = gPatchInfo[i];
        if (info.fneedupdate != 1 || (info.file == nullptr)) {
            continue;
        }
        if (backup_image(dir.fd, info.file, szCmd, sizeof(szCmd)) != 0 && info.frequired == 1) {
            VLOG(LOG_ERR, "Failed to back up %s/%s [%m]", UPDT_BOOT_MOUNT, info.file);
            VLOG(LOG_ERR, "fail to backup images. %s", szCmd);
            return -1;
        }
    }
    // The checksum file verifies the images: it is saved with them, so a
    // restore puts back a set that verifies, not old images under a new list.
    if (backup_image(dir.fd, UPDT_CKSUM_FILE, szCmd, sizeof(szCmd)) != 0 && errno != ENOENT) {
        VLOG(LOG_ERR, "Failed to back up %s/%s [%m]", UPDT_BOOT_MOUNT, UPDT_CKSUM_FILE);
        VLOG(LOG_ERR, "fail to backup images. %s", szCmd);
        return -1;
    }
    gBackupDir.reset(dir.release());
    return 0;
}
