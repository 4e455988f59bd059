// Carrying out the flash plan: backup of every partition, then per planned
// partition its new place and size, unlock, erase, write, read back and
// compare (three attempts), and only after a verified write the new FIS
// entry. The rollback puts the old bytes and the old FIS entries back.
//
// Method of the backup: the directory "b@ckup" lives in the package
// directory, which other users may write. The new backup is made in a
// directory of its own, made afresh (root's, 0700) beside the name and held
// open for the rest of the run; each partition file is created exclusively
// inside it through that descriptor and filled and checked through its own.
// Renaming or replacing the name later changes nothing we write or read.
// Each partition is copied whole into its file and read back against the
// device before anything is erased, so the rollback's read-back (which
// compares the flash with these files) can be trusted. Only the finished,
// synced backup takes the name "b@ckup" (whatever stood there goes, links as
// links), and never while the old one holds a recovery record: that backup
// may be the only copy of the old partitions. A backup that fails is
// removed, so a volume too small for it is left as it was.
//
// Method of the write: the recovery record (updt_flash_record.cpp) is
// written and synced in the backup directory before the first erase. Every
// partition is written and read back first; the new FIS entries come last,
// in an order that never shows two entries over the same blocks. A cut
// while the partitions are written therefore leaves the old directory,
// whole; a cut anywhere leaves the record, from which the next run puts
// every partition it names back (UPDTFlashRecover) before it plans anew. The
// record goes only after a verified update or a verified rollback.
//
// The images come from the descriptors the plan opened (UPDTPatchImageFd),
// and a write or read-back must move exactly the planned number of bytes: an
// image that has shrunk or grown since the plan fails the attempt.
//
// Method of the rollback: only what this run changed is put back, that is
// every partition the write began on (place and size set, or erased) and
// every partition whose old area the new area of one of those reaches into
// (a grown kernel takes the ramdisk's first block). Each is restored from its
// backup file, which holds the whole old partition, at its old place and
// size; because the old places do not overlap, restoring them gives the old
// flash bytes whatever order the writes reached. Each restore is read back
// and retried like the update itself, and a partition that still fails does
// not stop the others from being restored. A run that fails before its first
// erase therefore writes nothing at all.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_boot_run.h"
#include "updt_driver.h"
#include "updt_flash_record.h"
#include "updt_patch.h"
#include "updt_status.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

uint64_t gBytesTotal = 0;
uint64_t gBytesDone = 0;
int32_t gPatchTouched[UPDT_PATCHINFO_MAX];

namespace {

// The module these messages name in their "module:line(function)" form.
const char kModule[] = "updater";
const char kBackupPrefix[] = "mtd_";

enum : uint32_t {
    FLASH_PATH_SIZE = 512,  // "<update dir>/b@ckup/mtd_<name>" and image paths
    FLASH_CMD_SIZE = 1024,  // logged command texts
    FLASH_FILE_SIZE = 32,   // "mtd_<name>"
    FLASH_BACKUP_BS = 16384,
    FLASH_RESTORE_BS = 131072,
    PROGRESS_BASE = 60,
    PROGRESS_SPAN = 40,
    BACKUP_PROGRESS_BASE = 30,
    BACKUP_PROGRESS_STEP = 5,
};

enum : mode_t { BACKUP_DIR_MODE = 0700, BACKUP_FILE_MODE = 0600 };

int gLastProgress = -1;
// The backup directory of this run, held from its creation on (-1: none).
int gBackupDirFd = -1;
// The recovery record of this run's writes (and of a recovery).
UPDT_FLASH_RECORD gRecord;

const char kBackupTemplate[] = UPDT_FLASH_BACKUP_DIR ".XXXXXX";

void report_progress(bool force) {
    int value = PROGRESS_BASE;
    if (gBytesTotal > 0) {
        uint64_t done = gBytesDone > gBytesTotal ? gBytesTotal : gBytesDone;
        value = PROGRESS_BASE + static_cast<int>(done * PROGRESS_SPAN / gBytesTotal);
    }
    // Every chunk asks; only a new value is worth a write of the progress file.
    if (force || value != gLastProgress) {
        gLastProgress = value;
        UPDTSetProgress('P', value);
    }
}

// Device nodes are the system's own, under "/dev": opened by name.
int open_device(const char *szPath, int flags) {
    int fd;
    do {
        fd = open(szPath, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// "<gszUpdateDir>/b@ckup/mtd_<name>", the name the logs give a backup file;
// false when it does not fit.
bool backup_path(char *out, size_t cb, const char *szName) {
    int n = snprintf(out, cb, "%s/%s/%s%s", gszUpdateDir, UPDT_FLASH_BACKUP_DIR, kBackupPrefix, szName);
    return n > 0 && static_cast<size_t>(n) < cb;
}

// "mtd_<name>", the backup file's name inside the directory.
bool backup_file(char *out, size_t cb, const char *szName) {
    int n = snprintf(out, cb, "%s%s", kBackupPrefix, szName);
    return n > 0 && static_cast<size_t>(n) < cb;
}

void fis_name(char *out, const VEXO_FIS_RECORD *rec) {
    memcpy(out, rec->name, VEXO_FIS_NAME_SIZE);
    out[VEXO_FIS_NAME_SIZE] = '\0';
}

// Reads the whole device szDev into fdOut (from its start, which is cut to
// nothing first). Returns 0 or -1 (errno set).
int read_device(const char *szDev, int fdOut) {
    VLIBCFdGuard dev(open_device(szDev, O_RDONLY));
    if (dev.fd < 0 || ftruncate(fdOut, 0) != 0 || lseek(fdOut, 0, SEEK_SET) != 0) {
        return -1;
    }
    VLIBCHeapGuard buf(malloc(FLASH_BACKUP_BS));
    if (buf.p == nullptr) {
        return -1;
    }
    for (;;) {
        ssize_t n = VLIBCReadFull(dev.fd, buf.p, FLASH_BACKUP_BS);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            return 0;
        }
        if (VLIBCWriteAll(fdOut, buf.p, static_cast<size_t>(n)) != 0) {
            return -1;
        }
    }
}

// The backup directory for the rollback: the one this run made and holds,
// or else the one at the name in the package directory, accepted only when
// it is a directory of ours (reached without a link). Returns the descriptor
// (kept in gBackupDirFd) or -1.
int backup_dir() {
    if (gBackupDirFd < 0) {
        gBackupDirFd =
            VLIBCFileOpenChecked(AT_FDCWD, UPDT_FLASH_BACKUP_DIR, O_RDONLY, 0, S_IFDIR, VLIBC_OPEN_OWNED, nullptr);
    }
    return gBackupDirFd;
}

// Whether the rollback must put plan record i back: the write began on it,
// or its old area lies under the new area of a record the write began on.
bool needs_restore(int i, const VEXO_FIS_RECORD *old) {
    if (gPatchTouched[i] != 0) {
        return true;
    }
    for (int j = 0; j < gPatchInfoCount; ++j) {
        const PATCHINFO *t = &gPatchInfo[j];
        if (j == i || (gPatchTouched[j] == 0) || t->size == 0 || old->size == 0) {
            continue;
        }
        uint64_t a = t->start, aEnd = static_cast<uint64_t>(t->start) + t->size;
        uint64_t b = old->flash_base, bEnd = static_cast<uint64_t>(old->flash_base) + old->size;
        if (a < bEnd && b < aEnd) {
            return true;
        }
    }
    return false;
}

// Reads the next chunk of the image: the bytes from `done` on, at most
// cbBuffer and no further than llLength. Returns the count read; -1,
// logged for fn, when the read fails or the image ends before the planned
// length, since what is on the flash must then not count as the image its
// FIS entry names.
ssize_t read_image_chunk(const char *fn, int fdSrc, const char *szSrc, void *p, int64_t done, int64_t llLength,
                         size_t cbBuffer) {
    size_t want = static_cast<uint64_t>(llLength - done) < cbBuffer ? static_cast<size_t>(llLength - done) : cbBuffer;
    errno = 0;
    ssize_t n = VLIBCReadFull(fdSrc, p, want);
    if (n < 0) {
        VLOGMF_AS(LOG_ERR, kModule, fn, "read file [%s] error: (%d) %s.", szSrc, errno, strerror(errno));
        return -1;
    }
    if (static_cast<size_t>(n) < want) {
        VLOGMF_AS(LOG_ERR, kModule, fn, "read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", szSrc,
                  static_cast<long long>(done + n), static_cast<long long>(llLength), errno, strerror(errno));
        return -1;
    }
    return n;
}

// Nor may the image have grown past the planned length: the plan fitted
// the partition to it. 0 at its end; -1, logged for fn, otherwise.
int image_ends_here(const char *fn, int fdSrc, const char *szSrc, int64_t llLength) {
    uint8_t extra;
    errno = 0;
    if (VLIBCReadFull(fdSrc, &extra, 1) != 0) {
        VLOGMF_AS(LOG_ERR, kModule, fn, "read file [%s] holds more than %lld bytes: (%d) %s.", szSrc,
                  static_cast<long long>(llLength), errno, strerror(errno));
        return -1;
    }
    return 0;
}

// Puts the old partition `old` (as the FIS directory had it before the
// update) back onto szDev from its backup file in the directory fdDir:
// old place and size, unlock, erase, write, read back, old FIS entry, up to
// three times. The backup must be a regular file of ours holding exactly
// the old partition. fn names the caller in the log. Returns 0 or -1.

// Whether szName is a name kBackupTemplate makes.
bool is_partial_backup(const char *szName) {
    const size_t prefix = sizeof(kBackupTemplate) - 1 - 6;
    return strlen(szName) == sizeof(kBackupTemplate) - 1 && strncmp(szName, kBackupTemplate, prefix) == 0 &&
           strspn(szName + prefix, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") == 6;
}

// Removes the backup directories a run cut short while making one left in
// the package directory.
void remove_partial_backups() {
    DIR *d = opendir(".");
    if (d == nullptr) {
        return;
    }
    char names[4][sizeof(kBackupTemplate)];
    int found;
    do {
        found = 0;
        rewinddir(d);
        for (struct dirent *e = readdir(d); e != nullptr && found < 4; e = readdir(d)) {
            if (is_partial_backup(e->d_name)) {
                memcpy(names[found++], e->d_name, sizeof(kBackupTemplate));
            }
        }
        for (int i = 0; i < found; ++i) {
            VLOG(LOG_ERR, "removing %s/%s, a backup left unfinished", gszUpdateDir, names[i]);
            if (VLIBCFileRemoveTree(AT_FDCWD, names[i]) != 0) {
                found = 0;  // nothing more to gain
            }
        }
    } while (found == 4);
    closedir(d);
}

// Puts the finished backup szNew, held as fdNew, at the name "b@ckup":
// exchanged with what stands there, which then goes (links as links).
// A rename goes by name, and the package directory is not ours alone: what
// took the name must be the directory held, or the next run would not find
// the record beside its backup. Returns 0 or -1 (errno; EXDEV when the
// directory was replaced under us, and then nothing is left at the name).
int take_backup_name(const char *szNew, int fdNew) {
    int rc = renameat2(AT_FDCWD, szNew, AT_FDCWD, UPDT_FLASH_BACKUP_DIR, RENAME_EXCHANGE);
    if (rc == 0) {
        (void)VLIBCFileRemoveTree(AT_FDCWD, szNew);  // what is left is found by the next backup
    } else if (errno == ENOENT || (errno == EINVAL && VLIBCFileRemoveTree(AT_FDCWD, UPDT_FLASH_BACKUP_DIR) == 0)) {
        rc = renameat2(AT_FDCWD, szNew, AT_FDCWD, UPDT_FLASH_BACKUP_DIR, RENAME_NOREPLACE);
    }
    if (rc != 0) {
        return -1;
    }
    struct stat held, named;
    if (fstat(fdNew, &held) != 0 || fstatat(AT_FDCWD, UPDT_FLASH_BACKUP_DIR, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        (void)VLIBCFileRemoveTree(AT_FDCWD, UPDT_FLASH_BACKUP_DIR);
        errno = EXDEV;
        return -1;
    }
    return 0;
}

// The new FIS entries, once every partition is written and read back. A
// directory with some entries new and some old must never show two
// partitions over the same blocks (the plan of the next run would refuse
// it): each entry goes in once its new area overlaps no other entry as the
// directory stands, so a partition that gives blocks away is recorded
// before the one that takes them. Returns 0 or -1.
int record_fis_entries(const VEXO_FIS_RECORD *entries, int count) {
    struct Area {
        const char *name;
        uint64_t base, size;
    };
    Area now[UPDT_PATCHINFO_MAX];
    int nNow = 0;
    for (int i = 0; i < count && nNow < static_cast<int>(UPDT_PATCHINFO_MAX); ++i) {
        for (int j = 0; j < gPatchInfoCount; ++j) {
            char name[VEXO_FIS_NAME_SIZE + 1];
            fis_name(name, &entries[i]);
            if (gPatchInfo[j].part != nullptr && strcasecmp(gPatchInfo[j].part, name) == 0) {
                now[nNow++] = Area{gPatchInfo[j].part, entries[i].flash_base, entries[i].size};
                break;
            }
        }
    }
    bool done[UPDT_PATCHINFO_MAX] = {};
    for (int left = 0; left < gPatchInfoCount; ++left) {
        int pick = -1, first = -1;
        for (int i = 0; i < gPatchInfoCount && pick < 0; ++i) {
            const PATCHINFO *rec = &gPatchInfo[i];
            if (rec->fneedupdate != 1 || done[i]) {
                continue;
            }
            if (first < 0) {
                first = i;
            }
            bool clear = true;
            for (int k = 0; k < nNow && clear; ++k) {
                clear = strcasecmp(now[k].name, rec->part) == 0 || now[k].size == 0 ||
                        !(rec->start < now[k].base + now[k].size && now[k].base < rec->start + uint64_t{rec->size});
            }
            pick = clear ? i : -1;
        }
        if (first < 0) {
            break;
        }
        // No order keeps the directory clean (partitions swapping blocks):
        // table order then.
        const int i = pick >= 0 ? pick : first;
        const PATCHINFO *rec = &gPatchInfo[i];
        done[i] = true;
        VEXO_FIS_ENTRY_REQ req;
        VEXOFisEntryReqBuild(&req, rec->part, rec->start, rec->size, rec->datalen);
        if (VEXOMTDModifyFISEntry(gszDevMtdPartition, &req) < 0) {
            VLOGC_AS(LOG_ERR, "UPDTDoPatch", "VEXOMTDModifyFISEntry() fail");
            return -1;
        }
        VLOGC_AS(LOG_ERR, "UPDTDoPatch", "Finish updating [%s]", rec->part);
        for (int k = 0; k < nNow; ++k) {
            if (strcasecmp(now[k].name, rec->part) == 0) {
                now[k].base = rec->start;
                now[k].size = rec->size;
            }
        }
    }
    return 0;
}

// "<fn>(<line>): ..." for the routine fn that a shared helper works for.
#define FLOGF(fmt, ...) vlog_line(LOG_ERR, "%s(%d): " fmt, fn, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

int restore_partition(const char *fn, const VEXO_FIS_RECORD *old, const char *szDev, int fdDir) {
    char szOld[VEXO_FIS_NAME_SIZE + 1];
    fis_name(szOld, old);
    char szBackup[FLASH_PATH_SIZE];
    if (szDev == nullptr || !backup_path(szBackup, sizeof(szBackup), szOld)) {
        FLOGF("fail to get device path");
        return -1;
    }
    // The old bytes come from the directory the backup made (or one that is
    // ours beyond doubt), never from what the name shows now.
    char szFile[FLASH_FILE_SIZE];
    struct stat st;
    VLIBCFdGuard fdBackup;
    if (fdDir >= 0 && backup_file(szFile, sizeof(szFile), szOld)) {
        fdBackup.reset(VLIBCFileOpenChecked(fdDir, szFile, O_RDONLY, 0, S_IFREG, VLIBC_OPEN_OWNED, &st));
    }
    if (fdBackup.fd < 0) {
        FLOGF("fail to open %s [%m]", szBackup);
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) != old->size) {
        FLOGF("backup %s holds %lld bytes, not the 0x%X of the partition", szBackup, static_cast<long long>(st.st_size),
              static_cast<unsigned>(old->size));
        return -1;
    }
    char szCmd[FLASH_CMD_SIZE];
    (void)snprintf(szCmd, sizeof(szCmd), "/bin/dd if=\"%s/%s/mtd_%s\" of=\"%s\" bs=%u", gszUpdateDir,
                   UPDT_FLASH_BACKUP_DIR, szOld, szDev, static_cast<unsigned>(FLASH_RESTORE_BS));
    for (int attempt = 0; attempt < static_cast<int>(UPDT_PATCH_ATTEMPTS); ++attempt) {
        if (VEXOMTDModifyPartitionSize(szDev, old->flash_base, old->size) < 0) {
            VLOGC_AS(LOG_ERR, fn, "VEXOMTDModifyPartitionSize() fail");
            continue;
        }
        if (VEXOMTDUnlock(szDev) < 0) {
            VLOGC_AS(LOG_ERR, fn, "unlock [%s] fail", szDev);
            continue;
        }
        VLOGMF_AS(LOG_ERR, kModule, fn, "VEXOMTDErasePartition(%s)...", szDev);
        if (VEXOMTDErasePartition(szDev) < 0) {
            VLOGC_AS(LOG_ERR, fn, "VEXOMTDErasePartition() fail");
            continue;
        }
        FLOGF("command=[%s]", szCmd);
        if (old->size > 0 &&
            UPDTCopyFile(fdBackup.fd, szBackup, szDev, static_cast<int64_t>(old->size), FLASH_RESTORE_BS, false) != 0) {
            FLOGF("Cmd [%s] fail", szCmd);
            continue;
        }
        // The old bytes are only back when the flash says so.
        if (old->size > 0 && UPDTVerifyFile(fdBackup.fd, szBackup, szDev, static_cast<int64_t>(old->size),
                                            UPDT_VERIFY_CHUNK, false) < 0) {
            continue;
        }
        VEXO_FIS_ENTRY_REQ req;
        VEXOFisEntryReqBuild(&req, szOld, old->flash_base, old->size, old->data_length);
        if (VEXOMTDModifyFISEntry(gszDevMtdPartition, &req) < 0) {
            VLOGC_AS(LOG_ERR, fn, "VEXOMTDModifyFISEntry() fail");
            continue;
        }
        return 0;
    }
    return -1;
}

}  // namespace

int UPDTCopyFile(int fdSrc, const char *szSrc, const char *szDst, int64_t llLength, size_t cbBuffer, bool blProgress) {
    if (fdSrc < 0 || szSrc == nullptr || szDst == nullptr || llLength <= 0 || cbBuffer == 0) {
        return -1;
    }
    VLIBCFdGuard dst(open_device(szDst, O_WRONLY));
    if (dst.fd < 0) {
        VLOGMF(LOG_ERR, kModule, "open [%s] error: (%d) %s.", szDst, errno, strerror(errno));
        return -1;
    }
    VLIBCHeapGuard buf(malloc(cbBuffer));
    if (buf.p == nullptr) {
        VLOGMF(LOG_ERR, kModule, "malloc [%zd] fail: (%d) %s.", (ssize_t)cbBuffer, errno, strerror(errno));
        return -1;
    }
    if (lseek(fdSrc, 0, SEEK_SET) != 0) {
        VLOGMF(LOG_ERR, kModule, "read file [%s] error: (%d) %s.", szSrc, errno, strerror(errno));
        return -1;
    }
    int64_t copied = 0;
    while (copied < llLength) {
        ssize_t n = read_image_chunk(__func__, fdSrc, szSrc, buf.p, copied, llLength, cbBuffer);
        if (n < 0) {
            return -1;
        }
        if (VLIBCWriteAll(dst.fd, buf.p, static_cast<size_t>(n)) != 0) {
            VLOGMF(LOG_ERR, kModule, "write file [%s] error: (%d) %s.", szDst, errno, strerror(errno));
            return -1;
        }
        copied += n;
        if (blProgress) {
            gBytesDone += static_cast<uint64_t>(n);
            report_progress(false);
        }
    }
    return image_ends_here(__func__, fdSrc, szSrc, llLength);
}

int UPDTCopyFile(const char *szSrc, const char *szDst, int64_t llLength, size_t cbBuffer) {
    if (szSrc == nullptr || szDst == nullptr || llLength <= 0 || cbBuffer == 0) {
        return -1;
    }
    VLIBCFdGuard src(VLIBCFileOpenChecked(AT_FDCWD, szSrc, O_RDONLY, 0, S_IFREG, 0, nullptr));
    if (src.fd < 0) {
        VLOGMF(LOG_ERR, kModule, "open [%s] error: (%d) %s.", szSrc, errno, strerror(errno));
        return -1;
    }
    return UPDTCopyFile(src.fd, szSrc, szDst, llLength, cbBuffer, true);
}

int UPDTVerifyFile(int fdSrc, const char *szSrc, const char *szDevice, int64_t llLength, size_t cbBuffer,
                   bool blProgress) {
    if (fdSrc < 0 || szSrc == nullptr || szDevice == nullptr || llLength <= 0 || cbBuffer == 0) {
        return -1;
    }
    VLIBCFdGuard dev(open_device(szDevice, O_RDONLY));
    if (dev.fd < 0) {
        VLOGMF(LOG_ERR, kModule, "open [%s] error: (%d) %s.", szDevice, errno, strerror(errno));
        return -1;
    }
    VLIBCHeapGuard a(malloc(cbBuffer));
    VLIBCHeapGuard b(malloc(cbBuffer));
    if (a.p == nullptr || b.p == nullptr) {
        VLOGMF(LOG_ERR, kModule, "malloc [%zd] fail: (%d) %s.", (ssize_t)cbBuffer, errno, strerror(errno));
        return -1;
    }
    if (lseek(fdSrc, 0, SEEK_SET) != 0) {
        VLOGMF(LOG_ERR, kModule, "read file [%s] error: (%d) %s.", szSrc, errno, strerror(errno));
        return -1;
    }
    int64_t verified = 0;
    while (verified < llLength) {
        ssize_t n = read_image_chunk(__func__, fdSrc, szSrc, a.p, verified, llLength, cbBuffer);
        if (n < 0) {
            return -1;
        }
        errno = 0;
        ssize_t m = VLIBCReadFull(dev.fd, b.p, static_cast<size_t>(n));
        if (m != n) {
            VLOGMF(LOG_ERR, kModule, "read file [%s] error: (%d) %s.", szDevice, errno, strerror(errno));
            return -1;
        }
        if (memcmp(a.p, b.p, static_cast<size_t>(n)) != 0) {
            VLOGMF(LOG_ERR, kModule, "compare file [%s] vs [%s] error at offset 0x%lld", szSrc, szDevice,
                   (long long)verified);
            return -1;
        }
        verified += n;
        if (blProgress) {
            gBytesDone += static_cast<uint64_t>(n);
            report_progress(false);
        }
    }
    return image_ends_here(__func__, fdSrc, szSrc, llLength);
}

int UPDTVerifyFile(const char *szSrc, const char *szDevice, int64_t llLength, size_t cbBuffer) {
    if (szSrc == nullptr || szDevice == nullptr || llLength <= 0 || cbBuffer == 0) {
        return -1;
    }
    VLIBCFdGuard src(VLIBCFileOpenChecked(AT_FDCWD, szSrc, O_RDONLY, 0, S_IFREG, 0, nullptr));
    if (src.fd < 0) {
        VLOGMF(LOG_ERR, kModule, "open [%s] error: (%d) %s.", szSrc, errno, strerror(errno));
        return -1;
    }
    return UPDTVerifyFile(src.fd, szSrc, szDevice, llLength, cbBuffer, true);
}

int UPDTBackupOldPartition(const VEXO_FIS_RECORD *entries, int count) {
    if (entries == nullptr || count < 1) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    char szDir[FLASH_PATH_SIZE];
    int n = snprintf(szDir, sizeof(szDir), "%s/%s", gszUpdateDir, UPDT_FLASH_BACKUP_DIR);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szDir)) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    // The command texts only go to the log, which may cut them.
    char szCmd[FLASH_CMD_SIZE];
    (void)snprintf(szCmd, sizeof(szCmd), "/bin/rm -rf %s/%s; /bin/mkdir -p %s/%s", gszUpdateDir, UPDT_FLASH_BACKUP_DIR,
                   gszUpdateDir, UPDT_FLASH_BACKUP_DIR);
    VLOG(LOG_ERR, "szCmd=[%s]", szCmd);
    UPDTCloseFlashBackup();
    // A backup that a recovery record still needs is the only copy of the
    // old partitions: it is never replaced.
    {
        VLIBCFdGuard held(
            VLIBCFileOpenChecked(AT_FDCWD, UPDT_FLASH_BACKUP_DIR, O_RDONLY, 0, S_IFDIR, VLIBC_OPEN_OWNED, nullptr));
        if (held.fd >= 0 && faccessat(held.fd, UPDT_FLASH_RECORD_FILE, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            VLOGF(LOG_ERR, "%s holds the record of an interrupted update, not replaced", szDir);
            return -1;
        }
    }
    // The new backup is made beside the old one, in a directory of our own
    // made afresh, and takes its place only once it is whole and synced.
    // Leftovers of a run cut short during its backup go first.
    remove_partial_backups();
    char szNew[sizeof(kBackupTemplate)];
    memcpy(szNew, kBackupTemplate, sizeof(kBackupTemplate));
    if (mkdtemp(szNew) == nullptr) {
        VLOG(LOG_ERR, "Cmd [%s] fail", szCmd);
        return -1;
    }
    UPDTPartialDir partial(AT_FDCWD, szNew);
    VLIBCFdGuard newDir(VLIBCFileOpenChecked(AT_FDCWD, szNew, O_RDONLY, 0, S_IFDIR, VLIBC_OPEN_OWNED, nullptr));
    if (newDir.fd < 0 || fchmod(newDir.fd, BACKUP_DIR_MODE) != 0) {
        VLOG(LOG_ERR, "Cmd [%s] fail", szCmd);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        char szName[VEXO_FIS_NAME_SIZE + 1];
        fis_name(szName, &entries[i]);
        const char *szDev = SzUPDTGetDeviceByName(szName);
        if (szDev == nullptr) {
            VLOGF(LOG_ERR, "fail to get device path");
            return -1;
        }
        char szOut[FLASH_PATH_SIZE], szFile[FLASH_FILE_SIZE];
        if (!backup_path(szOut, sizeof(szOut), szName) || !backup_file(szFile, sizeof(szFile), szName)) {
            VLOGF(LOG_ERR, "fail to get device path");
            return -1;
        }
        (void)snprintf(szCmd, sizeof(szCmd), "/bin/dd if=\"%s\" of=\"%s/%s/mtd_%s\" bs=%u", szDev, gszUpdateDir,
                       UPDT_FLASH_BACKUP_DIR, szName, static_cast<unsigned>(FLASH_BACKUP_BS));
        VLOGF(LOG_ERR, "command=[%s]", szCmd);
        int raw;
        do {
            raw = openat(newDir.fd, szFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, BACKUP_FILE_MODE);
        } while (raw < 0 && errno == EINTR);
        VLIBCFdGuard out(raw);
        if (out.fd < 0) {
            VLOGF(LOG_ERR, "Cmd [%s] fail", szCmd);
            return -1;
        }
        // A read that went wrong once is read again, like a write.
        bool saved = false;
        for (int attempt = 0; attempt < static_cast<int>(UPDT_PATCH_ATTEMPTS) && !saved; ++attempt) {
            if (read_device(szDev, out.fd) != 0) {
                VLOGF(LOG_ERR, "Cmd [%s] fail", szCmd);
                continue;
            }
            // The file must hold the whole partition, byte for byte as the
            // device reads now: a short or wrong copy would later be
            // "restored" and pass the rollback's read-back.
            struct mtd_info_user info;
            if (VEXOMTDGetDeviceInfo(szDev, &info, static_cast<int>(sizeof(info))) < 0) {
                VLOGF(LOG_ERR, "fail to get device info of %s", szDev);
                continue;
            }
            struct stat st;
            if (fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != info.size) {
                VLOGF(LOG_ERR, "backup %s does not hold the 0x%X bytes of %s", szOut, static_cast<unsigned>(info.size),
                      szDev);
                continue;
            }
            if (info.size > 0 &&
                UPDTVerifyFile(out.fd, szOut, szDev, static_cast<int64_t>(info.size), UPDT_VERIFY_CHUNK, false) < 0) {
                VLOGF(LOG_ERR, "backup %s differs from %s", szOut, szDev);
                continue;
            }
            // On the disk before the flash is erased: after a power cut the
            // backup is all there is of the old partition.
            if (UPDTFlashSync(out.fd) < 0) {
                VLOGF(LOG_ERR, "fail to sync %s, errno = %d", szOut, errno);
                continue;
            }
            saved = true;
        }
        if (!saved) {
            return -1;
        }
        UPDTSetProgress('P', BACKUP_PROGRESS_BASE + BACKUP_PROGRESS_STEP * (i + 1));
    }
    // The names of the files, too, must survive a power cut; then the
    // directory takes the name, and the package directory keeps that.
    if (UPDTFlashSync(newDir.fd) < 0) {
        VLOGF(LOG_ERR, "fail to sync %s, errno = %d", szDir, errno);
        return -1;
    }
    if (take_backup_name(szNew, newDir.fd) != 0) {
        VLOGF(LOG_ERR, "fail to move %s/%s to %s [%m]", gszUpdateDir, szNew, szDir);
        return -1;
    }
    partial.done();
    VLIBCFdGuard pkgDir(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (pkgDir.fd < 0 || UPDTFlashSync(pkgDir.fd) < 0) {
        VLOGF(LOG_ERR, "fail to sync %s, errno = %d", gszUpdateDir, errno);
        return -1;
    }
    gBackupDirFd = newDir.release();
    return 0;
}

int UPDTDoPatch(const VEXO_FIS_RECORD *entries, int count) {
    if (entries == nullptr || count < 1) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    if (UPDTNeedResize(gPatchInfo, gPatchInfoCount) != 0) {
        VLOGF(LOG_ERR, "NEED RESIZE THE PARTITION");
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount) < 0) {
            VLOGF(LOG_ERR, "fail to resize");
            return -1;
        }
    }
    gBytesTotal = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        if (gPatchInfo[i].fneedupdate == 1) {
            gBytesTotal += 2ULL * gPatchInfo[i].datalen;
        }
    }
    gBytesDone = 0;
    gLastProgress = -1;
    memset(gPatchTouched, 0, sizeof(gPatchTouched));
    // Before the first erase: from here on the flash may be half written,
    // and the next run must know it even if this one stops dead.
    const bool blRecord = gBackupDirFd >= 0;
    if (blRecord &&
        (UPDTFlashRecordBuild(&gRecord, entries, count) != 0 || UPDTFlashRecordWrite(gBackupDirFd, &gRecord) != 0)) {
        return -1;
    }
    uint32_t target = 0;

    uint64_t doneBefore = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO *rec = &gPatchInfo[i];
        if (rec->fneedupdate != 1) {
            VLOGC(LOG_ERR, "skip updating [%s]", rec->part);
            continue;
        }
        const char *szDev = SzUPDTGetDeviceByName(rec->part);
        if (szDev == nullptr) {
            VLOGF(LOG_ERR, "fail to get device path");
            return -1;
        }
        char szImage[FLASH_PATH_SIZE];
        int n = snprintf(szImage, sizeof(szImage), "%s/%s", gszUpdateDir, rec->file);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(szImage)) {
            VLOGF(LOG_ERR, "parameter error ");
            return -1;
        }
        // The image as the plan opened and measured it.
        const int fdImage = UPDTPatchImageFd(i);
        // From here on the partition is this run's to put back.
        gPatchTouched[i] = 1;
        if (VEXOMTDModifyPartitionSize(szDev, rec->start, rec->size) < 0) {
            VLOGC(LOG_ERR, "VEXOMTDModifyPartitionSize() fail");
            return -1;
        }
        bool done = false;
        for (int attempt = 0; attempt < static_cast<int>(UPDT_PATCH_ATTEMPTS) && !done; ++attempt) {
            // A retry starts this partition's share of the progress again.
            gBytesDone = doneBefore;
            report_progress(true);
            if (VEXOMTDUnlock(szDev) < 0) {
                VLOGC(LOG_ERR, "unlock [%s] fail", szDev);
                continue;
            }
            VLOGMF(LOG_ERR, kModule, "Try to Erase MTD Partition(%s), [%zd/%d]...", szDev, (ssize_t)attempt,
                   (int)UPDT_PATCH_ATTEMPTS);
            if (VEXOMTDErasePartition(szDev) < 0) {
                VLOGC(LOG_ERR, "VEXOMTDErasePartition() fail");
                continue;
            }
            VLOGMF(LOG_ERR, kModule, "Try to Write MTD Partition(%s), [%zd/%d]...", szDev, (ssize_t)attempt,
                   (int)UPDT_PATCH_ATTEMPTS);
            if (UPDTCopyFile(fdImage, szImage, szDev, rec->datalen, UPDT_COPY_CHUNK, true) < 0) {
                continue;
            }
            VLOGMF(LOG_ERR, kModule, "Try to Verify MTD Partition(%s), [%zd/%d]...", szDev, (ssize_t)attempt,
                   (int)UPDT_PATCH_ATTEMPTS);
            if (UPDTVerifyFile(fdImage, szImage, szDev, rec->datalen, UPDT_VERIFY_CHUNK, true) < 0) {
                continue;
            }
            done = true;
        }
        if (!done) {
            VLOGMF(LOG_ERR, kModule, "Try to Update [%s] %zd counts failed ...", szDev, (ssize_t)UPDT_PATCH_ATTEMPTS);
            return -1;
        }
        doneBefore += 2ULL * rec->datalen;
        if (blRecord) {
            // Only a note for whoever reads the record: a recovery restores
            // every partition the record names, written or not.
            gRecord.target[target].finished = 1;
            (void)UPDTFlashRecordWrite(gBackupDirFd, &gRecord);
        }
        ++target;
    }
    return record_fis_entries(entries, count);
}

int UPDTRollBack(const VEXO_FIS_RECORD *entries, int count) {
    if (entries == nullptr || count < 1) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    int ret = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO *rec = &gPatchInfo[i];
        if (rec->fneedupdate != 1) {
            VLOGC(LOG_ERR, "skip recoverying [%s]", rec->part);
            continue;
        }
        int idx = GetIdxByName(rec->part, entries, count);
        if (idx < 0) {
            VLOGF(LOG_ERR, "get idx of partition %d [%s] fail", i, rec->part ? rec->part : "(null)");
            ret = -1;
            continue;
        }
        const VEXO_FIS_RECORD *old = &entries[idx];
        if (!needs_restore(i, old)) {
            // Never begun and not reached by a neighbour: it holds its old
            // bytes, and erasing it again would only add a risk.
            VLOGC(LOG_ERR, "skip recoverying [%s]", rec->part);
            continue;
        }
        if (restore_partition(__func__, old, SzUPDTGetDeviceByName(rec->part), backup_dir()) != 0) {
            ret = -1;
        }
    }
    if (ret != 0) {
        UPDTSetExtraMessage(UPDT_MSG_FLASH_NOT_RESTORED);
    }
    return ret;
}

int UPDTFlashRecover(void) {
    // Only root's own directory at the name can hold a record of ours.
    VLIBCFdGuard dir(
        VLIBCFileOpenChecked(AT_FDCWD, UPDT_FLASH_BACKUP_DIR, O_RDONLY, 0, S_IFDIR, VLIBC_OPEN_OWNED, nullptr));
    if (dir.fd < 0) {
        return 0;
    }
    int rc = UPDTFlashRecordRead(dir.fd, &gRecord);
    if (rc == 0) {
        return 0;
    }
    if (rc < 0) {
        VLOG(LOG_ERR, "the recovery record in %s/%s cannot be used; the backup is kept", gszUpdateDir,
             UPDT_FLASH_BACKUP_DIR);
        UPDTSetExtraMessage(UPDT_MSG_FLASH_RECORD_BAD);
        return -1;
    }
    // The directory on the flash may be half old, half new: the record's
    // snapshot says where each partition was, the backup what it held.
    VLOG(LOG_ERR, "an update of the boot flash was interrupted; restoring %u partitions from %s/%s", gRecord.nTarget,
         gszUpdateDir, UPDT_FLASH_BACKUP_DIR);
    int ret = 0;
    for (uint32_t i = 0; i < gRecord.nTarget; ++i) {
        const UPDT_FLASH_TARGET &t = gRecord.target[i];
        const VEXO_FIS_RECORD *old = &gRecord.snapshot[UPDTFlashRecordFind(&gRecord, t.name)];
        VLOG(LOG_ERR, "restoring [%s] (%s when interrupted)", t.name, t.finished ? "written" : "not written");
        if (restore_partition(__func__, old, SzUPDTGetDeviceByName(t.name), dir.fd) != 0) {
            ret = -1;
        }
    }
    if (ret != 0 || UPDTFlashRecordRemove(dir.fd) != 0) {
        VLOG(LOG_ERR, "the boot flash could not be restored; the backup in %s/%s is kept", gszUpdateDir,
             UPDT_FLASH_BACKUP_DIR);
        UPDTSetExtraMessage(UPDT_MSG_FLASH_NOT_RESTORED);
        return -1;
    }
    VLOG(LOG_ERR, "the boot flash is back as it was before the interrupted update");
    return 0;
}

void UPDTCloseFlashBackup(void) {
    VLIBCFdGuard held(gBackupDirFd);
    gBackupDirFd = -1;
}

int UPDTRemoveFlashBackup(void) {
    // The record goes first, from the directory this run holds: a cut while
    // the rest is removed must not leave a record without its backup.
    if (gBackupDirFd >= 0 && UPDTFlashRecordRemove(gBackupDirFd) != 0) {
        UPDTCloseFlashBackup();
        return -1;
    }
    UPDTCloseFlashBackup();
    // Whatever the name holds by now goes, without following a link out of
    // the package directory.
    if (VLIBCFileRemoveTree(AT_FDCWD, UPDT_FLASH_BACKUP_DIR) != 0) {
        VLOG_LIBERR("fail to remove %s/%s", gszUpdateDir, UPDT_FLASH_BACKUP_DIR);
        return -1;
    }
    return 0;
}
