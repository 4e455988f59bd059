// The disk boot partition update: which images the package brings, their
// install onto the partition mounted at "/tmp/bootmnt" together with the
// partition's checksum file, the restore from "vexob@ckup" after a failed
// install, and the verification against the checksum file.
//
// Names that come from outside the program (the upgrade volume given on the
// command line, the package directory) only ever reach programs as single
// arguments; the installed checksum file is rewritten all-or-nothing.
//
// Method of the install: every image is written under a temporary name on
// the boot partition itself, synced and renamed over its real name, so a
// kill or a power loss leaves either the old or the new image under that
// name, never a partial one; the checksum file follows the images, the same
// way, last of all.
//
// Method of the restore: the plan notes, for every image it will replace and
// for the checksum file (the images and the list that verifies them are one
// set), what the partition held before anything was touched: nothing, or a
// file of a given size and digest. The restore trusts exactly that note. An image
// that was absent is taken away again; an image that was present is put back
// only from a backup with the same size and digest, so a backup left in
// "vexob@ckup" by an earlier run, or one cut short, never lands on the
// partition. Without such a backup (a group update takes none) the image is
// left as it is: deleting a kernel or ramdisk leaves nothing to boot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_boot_run.h"
#include "updt_driver.h"
#include "updt_execute.h"
#include "updt_patch.h"
#include "updt_version.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"

namespace {

enum : uint32_t {
    BOOT_PATH_SIZE = 512,
    BOOT_CMD_SIZE = 1024,
    BOOT_BLOCK = 512,
    BOOT_COPY_CHUNK = 16384,
};

const char kInstalledCksum[] = UPDT_BOOT_MOUNT "/" UPDT_CKSUM_FILE;
const char kCksumList[] = "/tmp/" UPDT_CKSUM_FILE ".tmp";

// What the boot partition held, before the install, under the name of each
// plan record that will be written.
enum class Before : uint8_t { UNKNOWN, ABSENT, PRESENT };
struct InstalledImage {
    Before state;
    uint64_t size;
    uint64_t digest;
};
InstalledImage gBefore[UPDT_PATCHINFO_MAX];
InstalledImage gBeforeCksum;

// FNV-1a, 64 bits. It tells a copy of the same bytes from a stale or cut-short
// file; it is no defence against a forger, but whoever can write the upgrade
// volume can write the package itself.
enum : uint64_t {
    DIGEST_SEED = 0xcbf29ce484222325ull,
    DIGEST_PRIME = 0x100000001b3ull,
};

// Size and digest of the regular file at szPath. Returns 0, or -1 with errno
// set (ENOENT: there is no such file; EINVAL: not a regular file).
int digest_file(const char *szPath, uint64_t *pSize, uint64_t *pDigest) {
    // Non-blocking: a FIFO planted under an image name must not hang the run.
    int fd = open(szPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct FdOwner {
        int fd;
        ~FdOwner() {
            int err = errno;
            close(fd);
            errno = err;
        }
    } owner{fd};
    struct stat64 st;
    if (fstat64(fd, &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    uint64_t size = 0, digest = DIGEST_SEED;
    unsigned char buf[BOOT_COPY_CHUNK];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        for (ssize_t k = 0; k < n; ++k) {
            digest = (digest ^ buf[k]) * DIGEST_PRIME;
        }
        size += (uint64_t)n;
    }
    *pSize = size;
    *pDigest = digest;
    return 0;
}

bool same_image(const InstalledImage &was, uint64_t size, uint64_t digest) {
    return was.state == Before::PRESENT && was.size == size && was.digest == digest;
}

// Copies the bytes of the descriptor into the rewrite.
int write_from_fd(FILE *out, void *ctx) {
    int fd = *(int *)ctx;
    char buf[BOOT_COPY_CHUNK];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            return 0;
        }
        if (fwrite(buf, 1, (size_t)n, out) != (size_t)n) {
            return -1;
        }
    }
}

// Puts the file szSource onto the boot partition as szTarget: written under
// a temporary name beside the target, synced, renamed into place, the
// directory synced. Returns 0 or -1 (errno set, the target unchanged).
int install_file(const char *szSource, const char *szTarget) {
    int fd;
    do {
        fd = open(szSource, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    int rc = VLIBIFileRewrite(szTarget, write_from_fd, &fd);
    int err = errno;
    close(fd);
    errno = err;
    return rc;
}

// Notes what the partition holds under szFile before the install replaces
// it. Returns 0, or -1 (logged) when it cannot be told.
int note_installed(InstalledImage &was, const char *szFile) {
    char szPath[BOOT_PATH_SIZE];
    int n = snprintf(szPath, sizeof(szPath), "%s/%s", UPDT_BOOT_MOUNT, szFile);
    if (n < 0 || (size_t)n >= sizeof(szPath)) {
        VLOG(LOG_ERR, "Failed to stat file %s/%s", UPDT_BOOT_MOUNT, szFile);
        return -1;
    }
    if (digest_file(szPath, &was.size, &was.digest) == 0) {
        was.state = Before::PRESENT;
        return 0;
    }
    if (errno == ENOENT) {
        was.state = Before::ABSENT;
        return 0;
    }
    // Without knowing the old image, no backup could be told to be its copy.
    VLOG(LOG_ERR, "Failed to read %s [%m]", szPath);
    return -1;
}

// Puts back what the partition held under szFile before the install.
// Returns 0 or -1 (the reason logged; the caller logs the failure itself).
int restore_image(const InstalledImage &was, const char *szFile) {
    char szBackup[BOOT_PATH_SIZE], szTarget[BOOT_PATH_SIZE];
    int a = snprintf(szBackup, sizeof(szBackup), "%s/%s/%s", gszUpgradeVolume, UPDT_BOOT_BACKUP_DIR, szFile);
    int b = snprintf(szTarget, sizeof(szTarget), "%s/%s", UPDT_BOOT_MOUNT, szFile);
    if (a < 0 || (size_t)a >= sizeof(szBackup) || b < 0 || (size_t)b >= sizeof(szTarget)) {
        return -1;
    }
    if (was.state == Before::ABSENT) {
        // The image was new on the partition: this run put it there.
        if (unlink(szTarget) == 0 || errno == ENOENT) {
            return 0;
        }
        VLOG(LOG_ERR, "Failed to remove %s [%m]", szTarget);
        return -1;
    }
    if (was.state != Before::PRESENT) {
        VLOG(LOG_ERR, "The old [%s] is not known, left on the boot partition as it is", szFile);
        return -1;
    }
    uint64_t size = 0, digest = 0;
    if (digest_file(szTarget, &size, &digest) == 0 && same_image(was, size, digest)) {
        // The install never reached this image.
        return 0;
    }
    if (digest_file(szBackup, &size, &digest) != 0) {
        if (errno == ENOENT) {
            VLOG(LOG_ERR, "No backup of [%s] from this run, left on the boot partition as it is", szFile);
        } else {
            VLOG(LOG_ERR, "Failed to read %s [%m]", szBackup);
        }
        return -1;
    }
    if (!same_image(was, size, digest)) {
        VLOG(LOG_ERR, "%s is not the image this run replaced, [%s] left on the boot partition as it is", szBackup,
             szFile);
        return -1;
    }
    if (install_file(szBackup, szTarget) != 0) {
        VLOG(LOG_ERR, "Failed to copy %s to %s [%m]", szBackup, szTarget);
        return -1;
    }
    // The old image is only back when the partition says so.
    if (digest_file(szTarget, &size, &digest) != 0 || !same_image(was, size, digest)) {
        VLOG(LOG_ERR, "%s differs from its backup after the copy", szTarget);
        return -1;
    }
    return 0;
}

struct FileOwner {
    FILE *fp = nullptr;
    ~FileOwner() {
        if (fp != nullptr) {
            fclose(fp);
        }
    }
};

struct LineOwner {
    char *p = nullptr;
    size_t cb = 0;
    ~LineOwner() { free(p); }
};

// Rewrites the installed checksum file from the lines of `in` that do not
// contain the pattern, then the replacement line.
struct ReplaceCtx {
    FILE *in;
    const char *pattern;
    const char *line;
};

int write_replaced(FILE *out, void *ctx) {
    ReplaceCtx *c = (ReplaceCtx *)ctx;
    LineOwner buf;
    ssize_t n;
    while ((n = getline(&buf.p, &buf.cb, c->in)) >= 0) {
        if (strstr(buf.p, c->pattern) != nullptr) {
            continue;
        }
        if (fwrite(buf.p, 1, (size_t)n, out) != (size_t)n) {
            return -1;
        }
    }
    if (ferror(c->in)) {
        return -1;
    }
    size_t len = strlen(c->line);
    if (fwrite(c->line, 1, len, out) != len) {
        return -1;
    }
    if (len == 0 || c->line[len - 1] != '\n') {
        if (fputc('\n', out) == EOF) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int VEXOBootInitPatch(void) {
    for (InstalledImage &was : gBefore) {
        was = InstalledImage{Before::UNKNOWN, 0, 0};
    }
    gBeforeCksum = InstalledImage{Before::UNKNOWN, 0, 0};
    for (int i = 0; i < gPatchInfoCount && i < (int)UPDT_PATCHINFO_MAX; ++i) {
        PATCHINFO *rec = &gPatchInfo[i];
        struct stat64 st;
        if (rec->file != nullptr && stat64(rec->file, &st) == 0) {
            rec->datalen = (uint32_t)((uint64_t)st.st_blocks * BOOT_BLOCK);
            rec->fneedupdate = 1;
            if (note_installed(gBefore[i], rec->file) != 0) {
                return -1;
            }
            continue;
        }
        if (rec->file != nullptr && errno != ENOENT) {
            VLOGF(LOG_ERR, "failed to stat file %s", rec->file);
            return -1;
        }
        rec->fneedupdate = 0;
        if (rec->frequired == 1) {
            VLOG(LOG_ERR, "Lake of %s for upgrade", rec->file ? rec->file : "(null)");
            return -1;
        }
        if (rec->file == nullptr) {
            rec->datalen = 0;
            continue;
        }
        char szPath[BOOT_PATH_SIZE];
        snprintf(szPath, sizeof(szPath), "%s/%s", UPDT_BOOT_MOUNT, rec->file);
        if (stat64(szPath, &st) == 0) {
            rec->datalen = (uint32_t)((uint64_t)st.st_blocks * BOOT_BLOCK);
        } else if (errno == ENOENT) {
            rec->datalen = 0;
        } else {
            VLOG(LOG_ERR, "Failed to stat file %s", szPath);
            return -1;
        }
    }
    // The checksum file is replaced with the images and must go back with them.
    return note_installed(gBeforeCksum, UPDT_CKSUM_FILE);
}

int UPDTReplaceChecksumLine(const char *szPackageFile, const char *szInstalledFile, const char *szPattern) {
    if (szPackageFile == nullptr || szInstalledFile == nullptr || szPattern == nullptr) {
        VLOG(LOG_ERR, "Bad parameter");
        return -1;
    }
    FileOwner pkg;
    pkg.fp = fopen(szPackageFile, "re");
    if (pkg.fp == nullptr) {
        VLOG(LOG_ERR, "Failed to open %s [%m]", szPackageFile);
        return -1;
    }
    LineOwner found;
    bool have = false;
    while (getline(&found.p, &found.cb, pkg.fp) >= 0) {
        if (strstr(found.p, szPattern) != nullptr) {
            have = true;
            break;
        }
    }
    if (!have) {
        VLOG(LOG_ERR, "Pattern [%s] doesn't present in [%s]", szPattern, szPackageFile);
        return -1;
    }
    FileOwner inst;
    inst.fp = fopen(szInstalledFile, "re");
    if (inst.fp == nullptr) {
        VLOG(LOG_ERR, "Failed to open %s [%m]", szInstalledFile);
        return -1;
    }
    ReplaceCtx ctx{inst.fp, szPattern, found.p};
    if (VLIBIFileRewrite(szInstalledFile, write_replaced, &ctx) < 0) {
        VLOG(LOG_ERR, "Failed to open %s [%m]", szInstalledFile);
        return -1;
    }
    return 0;
}

int VEXOBootInstallPatch(int blImagesOnly) {
    SYS_VERSION_INFO sys;
    PATCH_VERSION_INFO patch;
    memset(&sys, 0, sizeof(sys));
    memset(&patch, 0, sizeof(patch));
    int result = -1;
    if (UPDTReadSystemVersion("/", &sys, &result) < 0) {
        VLOG(LOG_ERR, "Failed to get sys (/) info");
        return result;
    }
    result = -1;
    if (UPDTReadPatchVersion(gszUpdateDir, &patch, &result) < 0) {
        VLOG(LOG_ERR, "Failed to get patch (%s) info", gszUpdateDir);
        return result;
    }

    // The new checksum list is gathered afresh in /tmp; it is created by
    // this run alone (exclusively), so nothing planted there is ever read.
    unlink(kCksumList);
    int fdList = -1;
    struct ListGuard {
        int *pfd;
        ~ListGuard() {
            if (*pfd >= 0) {
                close(*pfd);
            }
        }
    } listGuard{&fdList};

    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO *rec = &gPatchInfo[i];
        if (rec->fneedupdate != 1 || rec->file == nullptr || strcmp(rec->file, UPDT_CKSUM_FILE) == 0) {
            continue;
        }
        char szCmd[BOOT_CMD_SIZE];
        if (!blImagesOnly) {
            snprintf(szCmd, sizeof(szCmd), "/bin/grep -i %s %s >> %s", rec->file, UPDT_CKSUM_FILE, kCksumList);
            if (fdList < 0) {
                fdList = UPDTBootScratchCreate(kCksumList);
                if (fdList < 0) {
                    VLOG(LOG_ERR, "Fail to get checksum. [%s]", szCmd);
                    return -1;
                }
            }
            const char *argv[] = {"/bin/grep", "-i", "-e", rec->file, UPDT_CKSUM_FILE, nullptr};
            if (UPDTBootRun(argv, fdList) != 0) {
                VLOG(LOG_ERR, "Fail to get checksum. [%s]", szCmd);
                return -1;
            }
        }
        char szTarget[BOOT_PATH_SIZE];
        int n = snprintf(szTarget, sizeof(szTarget), "%s/%s", UPDT_BOOT_MOUNT, rec->file);
        if (n < 0 || (size_t)n >= sizeof(szTarget) || install_file(rec->file, szTarget) != 0) {
            VLOG(LOG_ERR, "Failed to copy %s to %s [%m]", rec->file, UPDT_BOOT_MOUNT);
            VLOG(LOG_ERR, "fail to install patch.");
            return -1;
        }
    }
    if (blImagesOnly) {
        // The installed list is brought up to date only once every image it
        // describes is in place.
        if (sys.buildNumber != patch.buildNumber) {
            return 0;
        }
        for (int i = 0; i < gPatchInfoCount; ++i) {
            const PATCHINFO *rec = &gPatchInfo[i];
            if (rec->fneedupdate != 1 || rec->file == nullptr || strcmp(rec->file, UPDT_CKSUM_FILE) == 0) {
                continue;
            }
            char szCmd[BOOT_CMD_SIZE];
            snprintf(szCmd, sizeof(szCmd), "mv -f %s.tmp.%d %s", UPDT_CKSUM_FILE, (int)getpid(), kInstalledCksum);
            if (UPDTReplaceChecksumLine(UPDT_CKSUM_FILE, kInstalledCksum, rec->file) != 0) {
                VLOG(LOG_ERR, "Fail to get update [%s] to checksum.vexo.", szCmd);
                return -1;
            }
        }
        return 0;
    }

    char szCmd[BOOT_CMD_SIZE];
    snprintf(szCmd, sizeof(szCmd), "/bin/cp -f %s %s", kCksumList, kInstalledCksum);
    if (fdList < 0) {
        // No image was installed, so no list was gathered.
        errno = ENOENT;
        VLOG(LOG_ERR, "Cmd [%s] fail, ret = %d [%m]", szCmd, -1);
        return -1;
    }
    int fdRead = open(kCksumList, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fdRead < 0) {
        VLOG(LOG_ERR, "Cmd [%s] fail, ret = %d [%m]", szCmd, -1);
        return -1;
    }
    int rc = VLIBIFileRewrite(kInstalledCksum, write_from_fd, &fdRead);
    close(fdRead);
    if (rc < 0) {
        VLOG(LOG_ERR, "Cmd [%s] fail, ret = %d [%m]", szCmd, rc);
        return -1;
    }
    return 0;
}

int VEXOBootRestoreImages(void) {
    int ret = 0;
    for (int i = 0; i < gPatchInfoCount && i < (int)UPDT_PATCHINFO_MAX; ++i) {
        const PATCHINFO *rec = &gPatchInfo[i];
        if (rec->fneedupdate != 1 || rec->file == nullptr) {
            continue;
        }
        if (restore_image(gBefore[i], rec->file) != 0) {
            VLOG(LOG_ERR, "Restore [%s] fail, remove it from vexoboot", rec->file);
            ret = -1;
        }
    }
    // Last, so the list never describes images that are not there.
    if (restore_image(gBeforeCksum, UPDT_CKSUM_FILE) != 0) {
        VLOG(LOG_ERR, "Restore [%s] fail, remove it from vexoboot", UPDT_CKSUM_FILE);
        ret = -1;
    }
    return ret;
}

int VEXOBootVerifyPatch(void) {
    if (gIsGroupUpdate) {
        return 0;
    }
    if (VEXOCksumVerify(UPDT_BOOT_MOUNT) != 0) {
        VLOGF(LOG_ERR, "fail to copy checksum file.");
        return -1;
    }
    return 0;
}
