// The disk boot partition update: which images the package brings, their
// install onto the partition mounted at "/tmp/bootmnt" together with the
// partition's checksum file, the restore from "vexob@ckup" after a failed
// install, and the verification against the checksum file.
//
// The package directory may be written by the user who uploaded the package,
// and the upgrade volume by any user. The plan opens each package image
// once, without following a link and without blocking, checks that it is a
// regular file and notes its size; the install copies from that descriptor
// and counts the bytes, so a name swapped for a FIFO, a link or another file
// after the plan changes nothing, and an image cut short since is refused.
// The package's checksum file is opened the same way, once, and searched by
// the exact name field of its records. No child process is started: the
// lines are picked and the files copied here.
//
// Method of the install: work files an earlier install left ("<name>.XXXXXX"
// of the plan's names) are removed first, under the boot lock. The room is
// checked before the first write (check_room). Every new image and then the
// new checksum list are written under work names on the boot partition
// itself and synced; then they take their names in a row, the list last,
// each rename made durable before the next, so a kill or a power loss
// leaves the old set, the new set, or (for a few renames only) the first new
// images beside the old list, never a partial image under a real name. A
// partition without room for the whole new set beside the old one takes the
// files one at a time instead.
//
// Method of the restore: the plan notes, for every image it will replace and
// for the checksum file (the images and the list that verifies them are one
// set), what the partition held before anything was touched: nothing, or a
// file of a given size and digest. The restore trusts exactly that note. An image
// that was absent is taken away again; an image that was present is put back
// only from a backup with the same size and digest, read from the backup
// directory this run holds open, so a backup left in "vexob@ckup" by an
// earlier run, or one cut short, never lands on the partition. Without such
// a backup (a group update takes none) the image is left as it is: deleting
// a kernel or ramdisk leaves nothing to boot.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "updt_boot_backup.h"
#include "updt_driver.h"
#include "updt_execute.h"
#include "updt_format.h"
#include "updt_patch.h"
#include "updt_status.h"
#include "updt_version.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : uint32_t {
    BOOT_PATH_SIZE = 512,
    BOOT_CMD_SIZE = 1024,
    BOOT_BLOCK = 512,
    BOOT_DIGEST_CHUNK = 65536,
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

// The package image of each plan record that will be written, as the plan
// opened it, and its size then. The install takes them over.
VLIBCFdGuard gPackageFd[UPDT_PATCHINFO_MAX];
uint64_t gPackageSize[UPDT_PATCHINFO_MAX];

// FNV-1a, 64 bits. It tells a copy of the same bytes from a stale or cut-short
// file; it is no defence against a forger, but whoever can write the upgrade
// volume can write the package itself.
enum : uint64_t {
    DIGEST_SEED = 0xcbf29ce484222325ull,
    DIGEST_PRIME = 0x100000001b3ull,
};

// Size and digest of the file open on fd, read from its start. Returns 0 or
// -1 (errno set).
int digest_fd(int fd, uint64_t *pSize, uint64_t *pDigest) {
    static unsigned char buf[BOOT_DIGEST_CHUNK];
    if (lseek(fd, 0, SEEK_SET) == static_cast<off_t>(-1)) {
        return -1;
    }
    uint64_t size = 0, digest = DIGEST_SEED;
    for (;;) {
        ssize_t n = VLIBCReadFull(fd, buf, sizeof(buf));
        if (n < 0) {
            return -1;
        }
        for (ssize_t k = 0; k < n; ++k) {
            digest = (digest ^ buf[k]) * DIGEST_PRIME;
        }
        size += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < sizeof(buf)) {
            break;
        }
    }
    *pSize = size;
    *pDigest = digest;
    return 0;
}

// Opens the regular file szPath in dirFd (without following a link, without
// blocking; `checks` as VLIBCFileOpenChecked) and takes its size and digest.
// Returns the descriptor, or -1 with errno set (ENOENT: there is no such
// file; ELOOP: a link; EINVAL, EISDIR: not a regular file; EPERM: not ours).
int open_digest(int dirFd, const char *szPath, int checks, uint64_t *pSize, uint64_t *pDigest) {
    VLIBCFdGuard fd(VLIBCFileOpenChecked(dirFd, szPath, O_RDONLY, 0, S_IFREG, checks, nullptr));
    if (fd.fd < 0 || digest_fd(fd.fd, pSize, pDigest) != 0) {
        return -1;
    }
    return fd.release();
}

bool same_image(const InstalledImage &was, uint64_t size, uint64_t digest) {
    return was.state == Before::PRESENT && was.size == size && was.digest == digest;
}

// Opens the regular file szPath for reading as a stream; *pSt (when given)
// gets its status. Returns the stream or null (errno set).
FILE *open_stream(const char *szPath, struct stat *pSt) {
    VLIBCFdGuard fd(VLIBCFileOpenChecked(AT_FDCWD, szPath, O_RDONLY, 0, S_IFREG, 0, pSt));
    if (fd.fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd.fd, "r");
    if (fp != nullptr) {
        fd.release();
    }
    return fp;
}

// The whole file open on fd, exactly `size` bytes of it, as the content of
// a rewrite.
struct CopyCtx {
    int fd;
    uint64_t size;
    uint64_t copied;
    bool wrongSize;
};

int write_from_fd(FILE *out, void *ctx) {
    CopyCtx *c = static_cast<CopyCtx *>(ctx);
    // Straight to the stream's descriptor (nothing is buffered in it); the
    // rewrite syncs that descriptor before the rename.
    int rc = UPDTBootCopyFd(c->fd, fileno(out), c->size, &c->copied);
    c->wrongSize = rc == -2;
    return rc == 0 ? 0 : -1;
}

// Puts the file open on fd, of `size` bytes, onto the boot partition as
// szTarget: written under a temporary name beside the target, synced,
// renamed into place, the directory synced. Returns 0 or -1 (errno set, the
// target unchanged; pCtx tells a wrong size).
int install_fd(int fd, uint64_t size, const char *szTarget, CopyCtx *pCtx) {
    *pCtx = CopyCtx{fd, size, 0, false};
    return VLIBCFileRewrite(szTarget, nullptr, write_from_fd, pCtx);
}

// The files an install writes on the boot partition, in the order they
// take their names: the images, then the checksum list that verifies them.
struct Staged {
    char szTarget[BOOT_PATH_SIZE];
    char szTemp[BOOT_PATH_SIZE];
    VLIBCTempFileGuard guard;
};

enum : uint32_t { WORK_SUFFIX = 6 };  // "<name>.XXXXXX"

// Whether szEntry is a work file "<szName>.XXXXXX" of an install.
bool is_work_file(const char *szEntry, const char *szName) {
    size_t n = strlen(szName);
    return strncmp(szEntry, szName, n) == 0 && szEntry[n] == '.' && strlen(szEntry + n + 1) == WORK_SUFFIX &&
           strspn(szEntry + n + 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") == WORK_SUFFIX;
}

// Removes the work files of the plan's names (and of the checksum file)
// that an install killed or cut off left on the boot partition: they hold
// room the install needs and are nobody's, as the boot lock is ours.
void remove_work_files() {
    VLIBCFdGuard dirFd(open(UPDT_BOOT_MOUNT, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *d = dirFd.fd >= 0 ? fdopendir(dirFd.fd) : nullptr;
    if (d == nullptr) {
        return;
    }
    const int fd = dirFd.release();
    for (struct dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        bool ours = is_work_file(e->d_name, UPDT_CKSUM_FILE);
        for (int i = 0; i < gPatchInfoCount && !ours; ++i) {
            ours = gPatchInfo[i].file != nullptr && is_work_file(e->d_name, gPatchInfo[i].file);
        }
        struct stat st;
        if (ours && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            VLOG(LOG_ERR, "removing %s/%s, left by an install that did not finish", UPDT_BOOT_MOUNT, e->d_name);
            if (unlinkat(fd, e->d_name, 0) != 0) {
                VLOG(LOG_ERR, "Failed to remove %s/%s [%m]", UPDT_BOOT_MOUNT, e->d_name);
            }
        }
    }
    closedir(d);
}

// Room a file of `size` bytes takes on a file system of blocks of `bsize`
// bytes: its data blocks and, for the indirect blocks of ext2, one block
// more per block of block numbers and three for the first indirect, double
// and triple indirect blocks.
uint64_t room_for(uint64_t size, uint64_t bsize) {
    uint64_t blocks = (size + bsize - 1) / bsize;
    return (blocks + blocks / (bsize / 4) + 3) * bsize;
}

// Writes the file open on fd (exactly `size` bytes) beside szTarget under
// a new work name "<target>.XXXXXX" (created exclusively, never through a
// link), with the mode of the file it will replace (0644 for a new one),
// synced. st->guard removes it unless it is later renamed into place.
// Returns 0, -1 (errno set), or -2 when the file does not hold `size`
// bytes (*pCopied: how many).
int stage_fd(int fd, uint64_t size, const char *szTarget, Staged *st, uint64_t *pCopied) {
    if (UPDTFormat(st->szTarget, sizeof(st->szTarget), "%s", szTarget) != 0 ||
        UPDTFormat(st->szTemp, sizeof(st->szTemp), "%s.XXXXXX", szTarget) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    VLIBCFdGuard out(mkostemp(st->szTemp, O_CLOEXEC));
    if (out.fd < 0 || st->guard.arm(AT_FDCWD, st->szTemp) != 0) {
        return -1;
    }
    struct stat old;
    mode_t mode = 0644;
    if (lstat(szTarget, &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    }
    if (fchmod(out.fd, mode) != 0) {
        return -1;
    }
    int rc = UPDTBootCopyFd(fd, out.fd, size, pCopied);
    if (rc != 0) {
        return rc;
    }
    return fsync(out.fd) == 0 && out.close() == 0 ? 0 : -1;
}

// Gives a staged file its name and makes that durable before the next
// one: after a power cut the names taken are always a first part of the
// install's order. Returns 0 or -1 (errno set).
int take_name(Staged *st) {
    if (rename(st->szTemp, st->szTarget) != 0) {
        return -1;
    }
    st->guard.commit();
    VLIBCFdGuard dir(open(UPDT_BOOT_MOUNT, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.fd >= 0 && fsync(dir.fd) == 0 ? 0 : -1;
}

bool to_install(const PATCHINFO *rec) {
    return rec->fneedupdate == 1 && rec->file != nullptr && strcmp(rec->file, UPDT_CKSUM_FILE) != 0;
}

// The room rule of the install, checked before its first write. Written
// all first and renamed in a row, the new files need their whole room
// beside the old set. A partition without that room can still take them
// one at a time (each written and renamed before the next, the old one's
// room given back by its rename), which needs the largest step of that
// walk: the growth of the images before, plus the next image whole. (The
// old copy in place needed only the growth, but a kill in it left a cut
// kernel under its own name.) Returns 0 with *pOneByOne; -1 (logged,
// "extramsg" set) when even one at a time does not fit.
int check_room(uint64_t listBytes, bool *pOneByOne) {
    struct statvfs vfs;
    if (statvfs(UPDT_BOOT_MOUNT, &vfs) != 0) {
        VLOG(LOG_ERR, "Failed to statfs %s [%m]", UPDT_BOOT_MOUNT);
        return -1;
    }
    const uint64_t bs = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    const uint64_t freeBytes = static_cast<uint64_t>(vfs.f_bfree) * bs;
    uint64_t all = 0, peak = 0;
    int64_t running = 0;
    auto step = [&](uint64_t size, const InstalledImage &was) {
        const uint64_t add = room_for(size, bs);
        const uint64_t gone = was.state == Before::PRESENT ? (was.size + bs - 1) / bs * bs : 0;
        all += add;
        const int64_t top = running + static_cast<int64_t>(add);
        peak = top > static_cast<int64_t>(peak) ? static_cast<uint64_t>(top) : peak;
        running = top - static_cast<int64_t>(gone);
    };
    for (int i = 0; i < gPatchInfoCount && i < static_cast<int>(UPDT_PATCHINFO_MAX); ++i) {
        if (to_install(&gPatchInfo[i])) {
            step(gPackageSize[i], gBefore[i]);
        }
    }
    if (listBytes > 0) {
        step(listBytes, gBeforeCksum);
    }
    *pOneByOne = freeBytes < all;
    if (freeBytes >= peak) {
        if (*pOneByOne) {
            VLOG(LOG_ERR,
                 "%s has %" PRIu64 " KB free, not the %" PRIu64
                 " KB for all new images at once: "
                 "they are installed one at a time",
                 UPDT_BOOT_MOUNT, freeBytes / 1024, (all + 1023) / 1024);
        }
        return 0;
    }
    VLOG(LOG_ERR,
         "%s has %" PRIu64 " KB free; the new images need %" PRIu64 " KB beside the old ones, or %" PRIu64
         " KB one at a time",
         UPDT_BOOT_MOUNT, freeBytes / 1024, (all + 1023) / 1024, (peak + 1023) / 1024);
    char szMessage[BOOT_CMD_SIZE];
    if (UPDTFormat(szMessage, sizeof(szMessage),
                   "Insufficient space on the boot partition for the new boot images. Please make sure it has at "
                   "least %" PRIu64 " KB free.",
                   (peak + 1023) / 1024) == 0) {
        UPDTSetExtraMessage(szMessage);
    }
    return -1;
}

// Notes what the partition holds under szFile before the install replaces
// it. Returns 0, or -1 (logged) when it cannot be told.
int note_installed(InstalledImage &was, const char *szFile) {
    char szPath[BOOT_PATH_SIZE];
    if (UPDTFormat(szPath, sizeof(szPath), "%s/%s", UPDT_BOOT_MOUNT, szFile) != 0) {
        VLOG(LOG_ERR, "Failed to stat file %s/%s", UPDT_BOOT_MOUNT, szFile);
        return -1;
    }
    VLIBCFdGuard fd(open_digest(AT_FDCWD, szPath, 0, &was.size, &was.digest));
    if (fd.fd >= 0) {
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

// The backup directory the restore reads: the one this run's backup holds
// open, else (no backup was taken) root's directory of that name, opened the
// first time it is needed.
struct BackupDir {
    VLIBCFdGuard own;
    int fd = -1;
    int err = 0;
    bool tried = false;
};

// Returns the directory's descriptor, or -1 with errno set.
int backup_dir(BackupDir &dir) {
    if (!dir.tried) {
        dir.tried = true;
        dir.fd = UPDTBootBackupDirFd();
        if (dir.fd < 0) {
            char szDir[BOOT_PATH_SIZE];
            if (UPDTFormat(szDir, sizeof(szDir), "%s/%s", gszUpgradeVolume, UPDT_BOOT_BACKUP_DIR) != 0) {
                errno = ENAMETOOLONG;
            } else {
                dir.own.reset(VLIBCFileOpenChecked(AT_FDCWD, szDir, O_RDONLY, 0, S_IFDIR, VLIBC_OPEN_OWNED, nullptr));
                dir.fd = dir.own.fd;
            }
            dir.err = dir.fd < 0 ? errno : 0;
        }
    }
    errno = dir.err;
    return dir.fd;
}

// Puts back what the partition held under szFile before the install.
// Returns 0 or -1 (the reason logged; the caller logs the failure itself).
int restore_image(const InstalledImage &was, const char *szFile, BackupDir &dir) {
    char szBackup[BOOT_PATH_SIZE], szTarget[BOOT_PATH_SIZE];
    if (UPDTFormat(szBackup, sizeof(szBackup), "%s/%s/%s", gszUpgradeVolume, UPDT_BOOT_BACKUP_DIR, szFile) != 0 ||
        UPDTFormat(szTarget, sizeof(szTarget), "%s/%s", UPDT_BOOT_MOUNT, szFile) != 0) {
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
    if (UPDTBootBackupIsKeptSet() != 0) {
        // What the partition held was itself left half done; the kept set
        // is the old system, put back whole.
        int dirFd = backup_dir(dir);
        VLIBCFdGuard backup(dirFd >= 0 ? open_digest(dirFd, szFile, VLIBC_OPEN_OWNED, &size, &digest) : -1);
        if (backup.fd >= 0) {
            const InstalledImage set{Before::PRESENT, size, digest};
            uint64_t nowSize = 0, nowDigest = 0;
            VLIBCFdGuard now(open_digest(AT_FDCWD, szTarget, 0, &nowSize, &nowDigest));
            if (now.fd >= 0 && same_image(set, nowSize, nowDigest)) {
                return 0;
            }
            CopyCtx ctx;
            now.reset(install_fd(backup.fd, size, szTarget, &ctx) == 0
                          ? open_digest(AT_FDCWD, szTarget, 0, &nowSize, &nowDigest)
                          : -1);
            if (now.fd < 0 || !same_image(set, nowSize, nowDigest)) {
                VLOG(LOG_ERR, "Failed to copy %s to %s [%m]", szBackup, szTarget);
                return -1;
            }
            return 0;
        }
    }
    {
        VLIBCFdGuard now(open_digest(AT_FDCWD, szTarget, 0, &size, &digest));
        if (now.fd >= 0 && same_image(was, size, digest)) {
            // The install never reached this image.
            return 0;
        }
    }
    // Only root's own regular file in the directory is read, once: what it
    // holds is checked and copied from the same descriptor.
    int dirFd = backup_dir(dir);
    VLIBCFdGuard backup(dirFd >= 0 ? open_digest(dirFd, szFile, VLIBC_OPEN_OWNED, &size, &digest) : -1);
    if (backup.fd < 0) {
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
    CopyCtx ctx;
    if (install_fd(backup.fd, size, szTarget, &ctx) != 0) {
        VLOG(LOG_ERR, "Failed to copy %s to %s [%m]", szBackup, szTarget);
        return -1;
    }
    // The old image is only back when the partition says so.
    VLIBCFdGuard now(open_digest(AT_FDCWD, szTarget, 0, &size, &digest));
    if (now.fd < 0 || !same_image(was, size, digest)) {
        VLOG(LOG_ERR, "%s differs from its backup after the copy", szTarget);
        return -1;
    }
    return 0;
}

// getline into the block the guard owns (which it may move or allocate).
ssize_t read_line(FILE *fp, VLIBCHeapGuard &line, size_t *pcb) {
    char *p = static_cast<char *>(line.p);
    ssize_t n = getline(&p, pcb, fp);
    line.p = p;
    return n;
}

// Appends to fdList every line of the package's checksum file that is the
// record of szName (as "grep" would: each ends with a newline). Returns the
// count of lines; -1 (errno set) when reading or writing fails.
int gather_lines(FILE *pkg, const char *szName, int fdList, uint64_t *pllBytes) {
    rewind(pkg);
    VLIBCHeapGuard line;
    size_t cb = 0;
    ssize_t n;
    int count = 0;
    while ((n = read_line(pkg, line, &cb)) >= 0) {
        const char *sz = static_cast<const char *>(line.p);
        if (UPDTChecksumLineNames(sz, szName) == 0) {
            continue;
        }
        if (VLIBCWriteAll(fdList, sz, static_cast<size_t>(n)) != 0 ||
            ((n == 0 || sz[n - 1] != '\n') && VLIBCWriteAll(fdList, "\n", 1) != 0)) {
            return -1;
        }
        *pllBytes += static_cast<uint64_t>(n) + ((n == 0 || sz[n - 1] != '\n') ? 1 : 0);
        ++count;
    }
    return ferror(pkg) != 0 ? -1 : count;
}

// Rewrites the installed checksum file from its lines that are not the
// record of the name, then the replacement line.
struct ReplaceCtx {
    FILE *in;
    const char *name;
    const char *line;
};

int write_replaced(FILE *out, void *ctx) {
    ReplaceCtx *c = static_cast<ReplaceCtx *>(ctx);
    VLIBCHeapGuard buf;
    size_t cb = 0;
    ssize_t n;
    while ((n = read_line(c->in, buf, &cb)) >= 0) {
        if (UPDTChecksumLineNames(static_cast<const char *>(buf.p), c->name) != 0) {
            continue;
        }
        if (fwrite(buf.p, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            return -1;
        }
    }
    if (ferror(c->in) != 0) {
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

// UPDTReplaceChecksumLine on the package's checksum file open as pkg
// (named szPackageFile in messages).
int replace_line(FILE *pkg, const char *szPackageFile, const char *szInstalledFile, const char *szName) {
    rewind(pkg);
    VLIBCHeapGuard found;
    size_t cb = 0;
    bool have = false;
    while (read_line(pkg, found, &cb) >= 0) {
        if (UPDTChecksumLineNames(static_cast<const char *>(found.p), szName) != 0) {
            have = true;
            break;
        }
    }
    if (!have) {
        VLOG(LOG_ERR, "Pattern [%s] doesn't present in [%s]", szName, szPackageFile);
        return -1;
    }
    struct stat st;
    VLIBCFileGuard inst(open_stream(szInstalledFile, &st));
    if (inst.fp == nullptr) {
        VLOG(LOG_ERR, "Failed to open %s [%m]", szInstalledFile);
        return -1;
    }
    ReplaceCtx ctx{inst.fp, szName, static_cast<const char *>(found.p)};
    if (VLIBCFileRewrite(szInstalledFile, &st, write_replaced, &ctx) < 0) {
        VLOG(LOG_ERR, "Failed to open %s [%m]", szInstalledFile);
        return -1;
    }
    return 0;
}

}  // namespace

int UPDTChecksumLineNames(const char *szLine, const char *szName) {
    // Field widths of a record; the verifier reads no more of a field.
    static const size_t kWidth[] = {15, 15, 255, 15, 15};
    enum : size_t { FIELDS = sizeof(kWidth) / sizeof(kWidth[0]), NAME_FIELD = 2 };
    static const char kBlanks[] = " \t\r\n\v\f";
    if (szLine == nullptr || szName == nullptr || szName[0] == '\0' || szLine[0] == '#') {
        return 0;
    }
    const char *name = nullptr;
    size_t nameLen = 0, fields = 0;
    for (const char *p = szLine + strspn(szLine, kBlanks); *p != '\0'; p += strspn(p, kBlanks)) {
        size_t n = strcspn(p, kBlanks);
        if (fields >= FIELDS || n > kWidth[fields]) {
            return 0;
        }
        if (fields == NAME_FIELD) {
            name = p;
            nameLen = n;
        }
        ++fields;
        p += n;
    }
    return fields == FIELDS && nameLen == strlen(szName) && memcmp(name, szName, nameLen) == 0 ? 1 : 0;
}

int UPDTBootPartitionHoldsPackage(void) {
    bool any = false;
    for (int i = 0; i < gPatchInfoCount && i < static_cast<int>(UPDT_PATCHINFO_MAX); ++i) {
        if (!to_install(&gPatchInfo[i])) {
            continue;
        }
        // Sizes first: the package is read only when it may be the same.
        uint64_t size = 0, digest = 0;
        if (gPackageFd[i].fd < 0 || gBefore[i].state != Before::PRESENT || gBefore[i].size != gPackageSize[i] ||
            digest_fd(gPackageFd[i].fd, &size, &digest) != 0 || !same_image(gBefore[i], size, digest)) {
            return 0;
        }
        any = true;
    }
    return any ? 1 : 0;
}

int VEXOBootInitPatch(void) {
    remove_work_files();
    for (uint32_t i = 0; i < UPDT_PATCHINFO_MAX; ++i) {
        gBefore[i] = InstalledImage{Before::UNKNOWN, 0, 0};
        gPackageFd[i].reset();
        gPackageSize[i] = 0;
    }
    gBeforeCksum = InstalledImage{Before::UNKNOWN, 0, 0};
    // Kept only when the whole plan stands.
    VLIBCFdGuard opened[UPDT_PATCHINFO_MAX];
    uint64_t sizes[UPDT_PATCHINFO_MAX] = {};
    for (int i = 0; i < gPatchInfoCount && i < static_cast<int>(UPDT_PATCHINFO_MAX); ++i) {
        PATCHINFO *rec = &gPatchInfo[i];
        struct stat st;
        if (rec->file != nullptr) {
            opened[i].reset(VLIBCFileOpenChecked(AT_FDCWD, rec->file, O_RDONLY, 0, S_IFREG, 0, &st));
            if (opened[i].fd >= 0 && st.st_size == 0) {
                // Nothing to boot: installed, it would pass its own checksum
                // line and leave the appliance without a kernel or ramdisk.
                VLOG(LOG_ERR, "%s of the package is empty, refused for upgrade", rec->file);
                return -1;
            }
            if (opened[i].fd >= 0) {
                rec->datalen = static_cast<uint32_t>(static_cast<uint64_t>(st.st_blocks) * BOOT_BLOCK);
                rec->fneedupdate = 1;
                sizes[i] = static_cast<uint64_t>(st.st_size);
                if (note_installed(gBefore[i], rec->file) != 0) {
                    return -1;
                }
                continue;
            }
            if (errno != ENOENT) {
                VLOG(LOG_ERR, "Failed to open %s [%m]", rec->file);
                VLOGF(LOG_ERR, "failed to stat file %s", rec->file);
                return -1;
            }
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
        if (UPDTFormat(szPath, sizeof(szPath), "%s/%s", UPDT_BOOT_MOUNT, rec->file) != 0) {
            VLOG(LOG_ERR, "Failed to stat file %s/%s", UPDT_BOOT_MOUNT, rec->file);
            return -1;
        }
        if (stat(szPath, &st) == 0) {
            rec->datalen = static_cast<uint32_t>(static_cast<uint64_t>(st.st_blocks) * BOOT_BLOCK);
        } else if (errno == ENOENT) {
            rec->datalen = 0;
        } else {
            VLOG(LOG_ERR, "Failed to stat file %s", szPath);
            return -1;
        }
    }
    // The checksum file is replaced with the images and must go back with them.
    if (note_installed(gBeforeCksum, UPDT_CKSUM_FILE) != 0) {
        return -1;
    }
    for (uint32_t i = 0; i < UPDT_PATCHINFO_MAX; ++i) {
        gPackageFd[i].reset(opened[i].release());
        gPackageSize[i] = sizes[i];
    }
    return 0;
}

int UPDTReplaceChecksumLine(const char *szPackageFile, const char *szInstalledFile, const char *szPattern) {
    if (szPackageFile == nullptr || szInstalledFile == nullptr || szPattern == nullptr) {
        VLOG(LOG_ERR, "Bad parameter");
        return -1;
    }
    VLIBCFileGuard pkg(open_stream(szPackageFile, nullptr));
    if (pkg.fp == nullptr) {
        VLOG(LOG_ERR, "Failed to open %s [%m]", szPackageFile);
        return -1;
    }
    return replace_line(pkg.fp, szPackageFile, szInstalledFile, szPattern);
}

int VEXOBootInstallPatch(int blImagesOnly) {
    // The package images the plan opened are this install's to use and
    // release, whichever way it ends.
    VLIBCFdGuard images[UPDT_PATCHINFO_MAX];
    for (uint32_t i = 0; i < UPDT_PATCHINFO_MAX; ++i) {
        images[i].reset(gPackageFd[i].release());
    }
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
    VLIBCFdGuard list;
    uint64_t listBytes = 0;
    // The package's checksum file, opened once when first needed.
    VLIBCFileGuard pkgList;

    // Every line of the new list first: an image without its record fails
    // before anything is written.
    for (int i = 0; i < gPatchInfoCount && i < static_cast<int>(UPDT_PATCHINFO_MAX); ++i) {
        const PATCHINFO *rec = &gPatchInfo[i];
        if (!to_install(rec) || blImagesOnly != 0) {
            continue;
        }
        char szCmd[BOOT_CMD_SIZE];
        int rc = UPDTFormat(szCmd, sizeof(szCmd), "/bin/grep -i %s %s >> %s", rec->file, UPDT_CKSUM_FILE, kCksumList);
        if (rc == 0 && pkgList.fp == nullptr) {
            pkgList.fp = open_stream(UPDT_CKSUM_FILE, nullptr);
        }
        if (list.fd < 0) {
            list.reset(
                VLIBCFileOpenChecked(AT_FDCWD, kCksumList, O_RDWR | O_CREAT | O_EXCL, 0644, S_IFREG, 0, nullptr));
        }
        // No record of the image is a failure, as grep's status 1 was.
        if (rc != 0 || pkgList.fp == nullptr || list.fd < 0 ||
            gather_lines(pkgList.fp, rec->file, list.fd, &listBytes) <= 0) {
            VLOG(LOG_ERR, "Fail to get checksum. [%s]", szCmd);
            return -1;
        }
    }
    char szListCmd[BOOT_CMD_SIZE];
    if (UPDTFormat(szListCmd, sizeof(szListCmd), "/bin/cp -f %s %s", kCksumList, kInstalledCksum) != 0 ||
        (blImagesOnly == 0 && list.fd < 0)) {
        // No image was installed, so no list was gathered.
        errno = ENOENT;
        VLOG(LOG_ERR, "Cmd [%s] fail, ret = %d [%m]", szListCmd, -1);
        return -1;
    }

    bool blOneByOne = false;
    if (check_room(blImagesOnly == 0 ? listBytes : 0, &blOneByOne) != 0) {
        VLOG(LOG_ERR, "fail to install patch.");
        return -1;
    }
    // Every new file is written under its work name first, then they take
    // their names one after the other, the list last: a kill or a power cut
    // leaves the old set, or the old set with its first images new for no
    // longer than a few renames. (On a partition without that room, each
    // image takes its name as soon as it is written.)
    Staged staged[UPDT_PATCHINFO_MAX + 1];
    int nStaged = 0;
    for (int i = 0; i < gPatchInfoCount && i < static_cast<int>(UPDT_PATCHINFO_MAX); ++i) {
        const PATCHINFO *rec = &gPatchInfo[i];
        if (!to_install(rec)) {
            continue;
        }
        char szTarget[BOOT_PATH_SIZE];
        int n = UPDTFormat(szTarget, sizeof(szTarget), "%s/%s", UPDT_BOOT_MOUNT, rec->file);
        uint64_t copied = 0;
        int rc = -1;
        if (images[i].fd < 0) {
            // Not opened by the plan of this run.
            errno = EBADF;
        } else if (n == 0) {
            rc = stage_fd(images[i].fd, gPackageSize[i], szTarget, &staged[nStaged], &copied);
        }
        if (rc == 0 && blOneByOne) {
            rc = take_name(&staged[nStaged]);
        }
        if (rc != 0) {
            if (rc == -2) {
                VLOG(LOG_ERR, "%s holds %" PRIu64 " bytes, not the %" PRIu64 " planned", rec->file, copied,
                     gPackageSize[i]);
            } else {
                VLOG(LOG_ERR, "Failed to copy %s to %s [%m]", rec->file, UPDT_BOOT_MOUNT);
            }
            VLOG(LOG_ERR, "fail to install patch.");
            return -1;
        }
        ++nStaged;
    }
    if (blImagesOnly == 0) {
        uint64_t copied = 0;
        int rc = stage_fd(list.fd, listBytes, kInstalledCksum, &staged[nStaged], &copied);
        if (rc == 0 && blOneByOne) {
            rc = take_name(&staged[nStaged]);
        }
        if (rc != 0) {
            VLOG(LOG_ERR, "Cmd [%s] fail, ret = %d [%m]", szListCmd, rc);
            return -1;
        }
        ++nStaged;
    }
    for (int k = 0; k < nStaged && !blOneByOne; ++k) {
        if (take_name(&staged[k]) != 0) {
            VLOG(LOG_ERR, "Failed to rename %s to %s [%m]", staged[k].szTemp, staged[k].szTarget);
            VLOG(LOG_ERR, "fail to install patch.");
            return -1;
        }
    }
    if (blImagesOnly != 0) {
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
            int rc = UPDTFormat(szCmd, sizeof(szCmd), "mv -f %s.tmp.%d %s", UPDT_CKSUM_FILE, static_cast<int>(getpid()),
                                kInstalledCksum);
            if (rc == 0 && pkgList.fp == nullptr) {
                pkgList.fp = open_stream(UPDT_CKSUM_FILE, nullptr);
                if (pkgList.fp == nullptr) {
                    VLOG(LOG_ERR, "Failed to open %s [%m]", UPDT_CKSUM_FILE);
                }
            }
            if (rc != 0 || pkgList.fp == nullptr ||
                replace_line(pkgList.fp, UPDT_CKSUM_FILE, kInstalledCksum, rec->file) != 0) {
                VLOG(LOG_ERR, "Fail to get update [%s] to checksum.vexo.", szCmd);
                return -1;
            }
        }
        return 0;
    }

    return 0;
}

int VEXOBootRestoreImages(void) {
    int ret = 0;
    BackupDir dir;
    for (int i = 0; i < gPatchInfoCount && i < static_cast<int>(UPDT_PATCHINFO_MAX); ++i) {
        const PATCHINFO *rec = &gPatchInfo[i];
        if (rec->fneedupdate != 1 || rec->file == nullptr) {
            continue;
        }
        if (restore_image(gBefore[i], rec->file, dir) != 0) {
            VLOG(LOG_ERR, "Restore [%s] fail, remove it from vexoboot", rec->file);
            ret = -1;
        }
    }
    // Last, so the list never describes images that are not there.
    if (restore_image(gBeforeCksum, UPDT_CKSUM_FILE, dir) != 0) {
        VLOG(LOG_ERR, "Restore [%s] fail, remove it from vexoboot", UPDT_CKSUM_FILE);
        ret = -1;
    }
    return ret;
}

int VEXOBootVerifyPatch(void) {
    if (gIsGroupUpdate != 0) {
        return 0;
    }
    if (VEXOCksumVerify(UPDT_BOOT_MOUNT) != 0) {
        VLOGF(LOG_ERR, "fail to copy checksum file.");
        return -1;
    }
    return 0;
}
