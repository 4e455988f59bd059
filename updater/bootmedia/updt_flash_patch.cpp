// Carrying out the flash plan: backup of every partition, then per planned
// partition its new place and size, unlock, erase, write, read back and
// compare (three attempts), and only after a verified write the new FIS
// entry. The rollback puts the old bytes and the old FIS entries back.
//
// Method of the backup: each partition is copied whole into its file and
// read back against the device before anything is erased, so the rollback's
// read-back (which compares the flash with these files) can be trusted.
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
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_boot_run.h"
#include "updt_driver.h"
#include "updt_patch.h"
#include "updt_status.h"
#include "vlibc_log.h"

uint64_t gBytesTotal = 0;
uint64_t gBytesDone = 0;
int32_t gPatchTouched[UPDT_PATCHINFO_MAX];

namespace {

const char kModule[] = "updater";
const char kRollBack[] = "UPDTRollBack";

enum : uint32_t {
    FLASH_PATH_SIZE = 512,      // "<update dir>/b@ckup/mtd_<name>" and image paths
    FLASH_CMD_SIZE = 1024,      // logged command texts
    FLASH_ARG_SIZE = 600,       // "if=<path>" / "of=<path>"
    FLASH_BACKUP_BS = 16384,
    FLASH_RESTORE_BS = 131072,
    PROGRESS_BASE = 60,
    PROGRESS_SPAN = 40,
    BACKUP_PROGRESS_BASE = 30,
    BACKUP_PROGRESS_STEP = 5,
};

int gLastProgress = -1;

void report_progress(bool force) {
    int value = PROGRESS_BASE;
    if (gBytesTotal > 0) {
        uint64_t done = gBytesDone > gBytesTotal ? gBytesTotal : gBytesDone;
        value = PROGRESS_BASE + (int)(done * PROGRESS_SPAN / gBytesTotal);
    }
    // Every chunk asks; only a new value is worth a write of the progress file.
    if (force || value != gLastProgress) {
        gLastProgress = value;
        UPDTSetProgress('P', value);
    }
}

int open_retry(const char *path, int flags) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t read_full(int fd, uint8_t *buf, size_t cb) {
    size_t got = 0;
    while (got < cb) {
        ssize_t n = read(fd, buf + got, cb - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return got > 0 ? (ssize_t)got : -1;
        }
        if (n == 0) {
            break;
        }
        got += (size_t)n;
    }
    return (ssize_t)got;
}

struct FdOwner {
    int fd = -1;
    ~FdOwner() {
        if (fd >= 0) {
            int saved = errno;
            close(fd);
            errno = saved;
        }
    }
};

struct BufOwner {
    uint8_t *p = nullptr;
    ~BufOwner() { free(p); }
};

int copy_file(const char *szSrc, const char *szDst, int64_t llLength, size_t cbBuffer) {
    static const char fn[] = "UPDTCopyFile";
    if (szSrc == nullptr || szDst == nullptr || llLength == 0 || cbBuffer == 0) {
        return -1;
    }
    FdOwner src, dst;
    BufOwner buf;
    src.fd = open_retry(szSrc, O_RDONLY);
    if (src.fd < 0) {
        vlog_line(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", kModule, __LINE__, fn, szSrc, errno, strerror(errno));
        return -1;
    }
    dst.fd = open_retry(szDst, O_WRONLY);
    if (dst.fd < 0) {
        vlog_line(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", kModule, __LINE__, fn, szDst, errno, strerror(errno));
        return -1;
    }
    buf.p = (uint8_t *)malloc(cbBuffer);
    if (buf.p == nullptr) {
        vlog_line(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", kModule, __LINE__, fn, (ssize_t)cbBuffer, errno,
                  strerror(errno));
        return -1;
    }
    int64_t copied = 0;
    for (;;) {
        errno = 0;
        ssize_t n = read(src.fd, buf.p, cbBuffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            vlog_line(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", kModule, __LINE__, fn, szSrc, errno,
                      strerror(errno));
            return -1;
        }
        if (n == 0) {
            if (copied != llLength) {
                vlog_line(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", kModule,
                          __LINE__, fn, szSrc, (long long)copied, (long long)llLength, errno, strerror(errno));
            }
            return 0;
        }
        ssize_t w;
        do {
            w = write(dst.fd, buf.p, (size_t)n);
        } while (w < 0 && errno == EINTR);
        if (w != n) {
            vlog_line(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", kModule, __LINE__, fn, szDst, errno,
                      strerror(errno));
            return -1;
        }
        copied += n;
        gBytesDone += (uint64_t)n;
        report_progress(false);
    }
}

int verify_file(const char *szSrc, const char *szDevice, int64_t llLength, size_t cbBuffer, bool progress) {
    static const char fn[] = "UPDTVerifyFile";
    if (szSrc == nullptr || szDevice == nullptr || llLength == 0 || cbBuffer == 0) {
        return -1;
    }
    FdOwner src, dev;
    BufOwner a, b;
    src.fd = open_retry(szSrc, O_RDONLY);
    if (src.fd < 0) {
        vlog_line(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", kModule, __LINE__, fn, szSrc, errno, strerror(errno));
        return -1;
    }
    dev.fd = open_retry(szDevice, O_RDONLY);
    if (dev.fd < 0) {
        vlog_line(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", kModule, __LINE__, fn, szDevice, errno,
                  strerror(errno));
        return -1;
    }
    a.p = (uint8_t *)malloc(cbBuffer);
    b.p = (uint8_t *)malloc(cbBuffer);
    if (a.p == nullptr || b.p == nullptr) {
        vlog_line(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", kModule, __LINE__, fn, (ssize_t)cbBuffer, errno,
                  strerror(errno));
        return -1;
    }
    int64_t verified = 0;
    for (;;) {
        errno = 0;
        ssize_t n = read_full(src.fd, a.p, cbBuffer);
        if (n < 0) {
            vlog_line(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", kModule, __LINE__, fn, szSrc, errno,
                      strerror(errno));
            return -1;
        }
        if (n == 0) {
            if (verified != llLength) {
                vlog_line(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", kModule,
                          __LINE__, fn, szSrc, (long long)verified, (long long)llLength, errno, strerror(errno));
            }
            return 0;
        }
        errno = 0;
        ssize_t m = read_full(dev.fd, b.p, (size_t)n);
        if (m != n) {
            vlog_line(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", kModule, __LINE__, fn, szDevice, errno,
                      strerror(errno));
            return -1;
        }
        if (memcmp(a.p, b.p, (size_t)n) != 0) {
            vlog_line(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%lld", kModule, __LINE__, fn,
                      szSrc, szDevice, (long long)verified);
            return -1;
        }
        verified += n;
        if (progress) {
            gBytesDone += (uint64_t)n;
            report_progress(false);
        }
    }
}

// "<gszUpdateDir>/b@ckup/mtd_<name>"; false when it does not fit.
bool backup_path(char *out, size_t cb, const char *szName) {
    int n = snprintf(out, cb, "%s/%s/mtd_%s", gszUpdateDir, UPDT_FLASH_BACKUP_DIR, szName);
    return n > 0 && (size_t)n < cb;
}

void fis_name(char *out, const VEXO_FIS_RECORD *rec) {
    memcpy(out, rec->name, VEXO_FIS_NAME_SIZE);
    out[VEXO_FIS_NAME_SIZE] = '\0';
}

int run_dd(const char *szIf, const char *szOf, uint32_t bs) {
    char szArgIf[FLASH_ARG_SIZE], szArgOf[FLASH_ARG_SIZE], szArgBs[32];
    int a = snprintf(szArgIf, sizeof(szArgIf), "if=%s", szIf);
    int b = snprintf(szArgOf, sizeof(szArgOf), "of=%s", szOf);
    snprintf(szArgBs, sizeof(szArgBs), "bs=%u", bs);
    if (a < 0 || (size_t)a >= sizeof(szArgIf) || b < 0 || (size_t)b >= sizeof(szArgOf)) {
        return -1;
    }
    const char *argv[] = {"/bin/dd", szArgIf, szArgOf, szArgBs, nullptr};
    return UPDTBootRun(argv, -1);
}

// Puts one partition back: old place and size, old bytes (read back), old FIS
// entry. Returns 0 or -1. Its messages are those of the rollback and carry
// that routine's name.
int restore_one(const PATCHINFO *rec, const VEXO_FIS_RECORD *old, const char *szDev) {
    char szOld[VEXO_FIS_NAME_SIZE + 1];
    fis_name(szOld, old);
    char szBackup[FLASH_PATH_SIZE];
    if (!backup_path(szBackup, sizeof(szBackup), szOld)) {
        vlog_line(LOG_ERR, "%s(%d): fail to get device path", kRollBack, __LINE__);
        return -1;
    }
    for (int attempt = 0; attempt < (int)UPDT_PATCH_ATTEMPTS; ++attempt) {
        if (VEXOMTDModifyPartitionSize(szDev, old->flash_base, old->size) < 0) {
            vlog_line(LOG_ERR, "%s: VEXOMTDModifyPartitionSize() fail", kRollBack);
            continue;
        }
        if (VEXOMTDUnlock(szDev) < 0) {
            vlog_line(LOG_ERR, "%s: unlock [%s] fail", kRollBack, szDev);
            continue;
        }
        vlog_line(LOG_ERR, "%s:%d(%s) VEXOMTDErasePartition(%s)...", kModule, __LINE__, kRollBack, szDev);
        if (VEXOMTDErasePartition(szDev) < 0) {
            vlog_line(LOG_ERR, "%s: VEXOMTDErasePartition() fail", kRollBack);
            continue;
        }
        char szCmd[FLASH_CMD_SIZE];
        snprintf(szCmd, sizeof(szCmd), "/bin/dd if=\"%s/%s/mtd_%s\" of=\"%s\" bs=%u", gszUpdateDir,
                 UPDT_FLASH_BACKUP_DIR, szOld, szDev, (unsigned)FLASH_RESTORE_BS);
        vlog_line(LOG_ERR, "%s(%d): command=[%s]", kRollBack, __LINE__, szCmd);
        if (run_dd(szBackup, szDev, FLASH_RESTORE_BS) != 0) {
            vlog_line(LOG_ERR, "%s(%d): Cmd [%s] fail", kRollBack, __LINE__, szCmd);
            continue;
        }
        // The old bytes are only back when the flash says so.
        if (verify_file(szBackup, szDev, (int64_t)old->size, UPDT_VERIFY_CHUNK, false) < 0) {
            continue;
        }
        VEXO_FIS_ENTRY_REQ req;
        VEXOFisEntryReqBuild(&req, szOld, old->flash_base, old->size, old->data_length);
        if (VEXOMTDModifyFISEntry(gszDevMtdPartition, &req) < 0) {
            vlog_line(LOG_ERR, "%s: VEXOMTDModifyFISEntry() fail", kRollBack);
            continue;
        }
        (void)rec;
        return 0;
    }
    return -1;
}

// fsync of a file or directory. Returns 0 or -1 (errno set).
int sync_path(const char *szPath, int flags) {
    FdOwner f;
    f.fd = open_retry(szPath, flags | O_NOFOLLOW);
    if (f.fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = fsync(f.fd);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// The backup file must hold the whole partition, byte for byte as the
// device reads now: a short or wrong copy would later be "restored" and pass
// the rollback's read-back. Returns 0 or -1 (logged).
int check_backup(const char *szBackup, const char *szDev) {
    static const char fn[] = "UPDTBackupOldPartition";
    struct mtd_info_user info;
    if (VEXOMTDGetDeviceInfo(szDev, &info, (int)sizeof(info)) < 0) {
        vlog_line(LOG_ERR, "%s(%d): fail to get device info of %s", fn, __LINE__, szDev);
        return -1;
    }
    struct stat64 st;
    if (stat64(szBackup, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != info.size) {
        vlog_line(LOG_ERR, "%s(%d): backup %s does not hold the 0x%X bytes of %s", fn, __LINE__, szBackup,
                  (unsigned)info.size, szDev);
        return -1;
    }
    if (info.size > 0 && verify_file(szBackup, szDev, (int64_t)info.size, UPDT_VERIFY_CHUNK, false) < 0) {
        vlog_line(LOG_ERR, "%s(%d): backup %s differs from %s", fn, __LINE__, szBackup, szDev);
        return -1;
    }
    // On the disk before the flash is erased: after a power cut the backup
    // is all there is of the old partition.
    if (sync_path(szBackup, O_RDONLY) < 0) {
        vlog_line(LOG_ERR, "%s(%d): fail to sync %s, errno = %d", fn, __LINE__, szBackup, errno);
        return -1;
    }
    return 0;
}

// Whether the rollback must put plan record i back: the write began on it,
// or its old area lies under the new area of a record the write began on.
bool needs_restore(int i, const VEXO_FIS_RECORD *old) {
    if (gPatchTouched[i]) {
        return true;
    }
    for (int j = 0; j < gPatchInfoCount; ++j) {
        const PATCHINFO *t = &gPatchInfo[j];
        if (j == i || !gPatchTouched[j] || t->size == 0 || old->size == 0) {
            continue;
        }
        uint64_t a = t->start, aEnd = (uint64_t)t->start + t->size;
        uint64_t b = old->flash_base, bEnd = (uint64_t)old->flash_base + old->size;
        if (a < bEnd && b < aEnd) {
            return true;
        }
    }
    return false;
}

}  // namespace

int UPDTCopyFile(const char *szSrc, const char *szDst, int64_t llLength, size_t cbBuffer) {
    return copy_file(szSrc, szDst, llLength, cbBuffer);
}

int UPDTVerifyFile(const char *szSrc, const char *szDevice, int64_t llLength, size_t cbBuffer) {
    return verify_file(szSrc, szDevice, llLength, cbBuffer, true);
}

int UPDTBackupOldPartition(const VEXO_FIS_RECORD *entries, int count) {
    if (entries == nullptr || count < 1) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    char szDir[FLASH_PATH_SIZE];
    int n = snprintf(szDir, sizeof(szDir), "%s/%s", gszUpdateDir, UPDT_FLASH_BACKUP_DIR);
    if (n < 0 || (size_t)n >= sizeof(szDir)) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    char szCmd[FLASH_CMD_SIZE];
    snprintf(szCmd, sizeof(szCmd), "/bin/rm -rf %s/%s; /bin/mkdir -p %s/%s", gszUpdateDir, UPDT_FLASH_BACKUP_DIR,
             gszUpdateDir, UPDT_FLASH_BACKUP_DIR);
    VLOG(LOG_ERR, "szCmd=[%s]", szCmd);
    const char *argvRm[] = {"/bin/rm", "-rf", szDir, nullptr};
    const char *argvMkdir[] = {"/bin/mkdir", "-p", szDir, nullptr};
    if (UPDTBootRun(argvRm, -1) != 0 || UPDTBootRun(argvMkdir, -1) != 0) {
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
        char szOut[FLASH_PATH_SIZE];
        if (!backup_path(szOut, sizeof(szOut), szName)) {
            VLOGF(LOG_ERR, "fail to get device path");
            return -1;
        }
        snprintf(szCmd, sizeof(szCmd), "/bin/dd if=\"%s\" of=\"%s/%s/mtd_%s\" bs=%u", szDev, gszUpdateDir,
                 UPDT_FLASH_BACKUP_DIR, szName, (unsigned)FLASH_BACKUP_BS);
        VLOGF(LOG_ERR, "command=[%s]", szCmd);
        // A read that went wrong once is read again, like a write.
        bool saved = false;
        for (int attempt = 0; attempt < (int)UPDT_PATCH_ATTEMPTS && !saved; ++attempt) {
            if (run_dd(szDev, szOut, FLASH_BACKUP_BS) != 0) {
                VLOGF(LOG_ERR, "Cmd [%s] fail", szCmd);
                continue;
            }
            saved = check_backup(szOut, szDev) == 0;
        }
        if (!saved) {
            return -1;
        }
        UPDTSetProgress('P', BACKUP_PROGRESS_BASE + BACKUP_PROGRESS_STEP * (i + 1));
    }
    // The names of the files, too, must survive a power cut.
    if (sync_path(szDir, O_RDONLY | O_DIRECTORY) < 0) {
        VLOGF(LOG_ERR, "fail to sync %s, errno = %d", szDir, errno);
        return -1;
    }
    return 0;
}

int UPDTDoPatch(const VEXO_FIS_RECORD *entries, int count) {
    if (entries == nullptr || count < 1) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    if (UPDTNeedResize(gPatchInfo, gPatchInfoCount)) {
        VLOGF(LOG_ERR, "NEED RESIZE THE PARTITION");
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount) < 0) {
            VLOGF(LOG_ERR, "fail to resize");
            return -1;
        }
    }
    gBytesTotal = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        if (gPatchInfo[i].fneedupdate == 1) {
            gBytesTotal += 2ull * gPatchInfo[i].datalen;
        }
    }
    gBytesDone = 0;
    gLastProgress = -1;
    memset(gPatchTouched, 0, sizeof(gPatchTouched));

    uint64_t doneBefore = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO *rec = &gPatchInfo[i];
        if (rec->fneedupdate != 1) {
            vlog_line(LOG_ERR, "%s: skip updating [%s]", __func__, rec->part);
            continue;
        }
        const char *szDev = SzUPDTGetDeviceByName(rec->part);
        if (szDev == nullptr) {
            VLOGF(LOG_ERR, "fail to get device path");
            return -1;
        }
        char szImage[FLASH_PATH_SIZE];
        int n = snprintf(szImage, sizeof(szImage), "%s/%s", gszUpdateDir, rec->file);
        if (n < 0 || (size_t)n >= sizeof(szImage)) {
            VLOGF(LOG_ERR, "parameter error ");
            return -1;
        }
        // From here on the partition is this run's to put back.
        gPatchTouched[i] = 1;
        if (VEXOMTDModifyPartitionSize(szDev, rec->start, rec->size) < 0) {
            vlog_line(LOG_ERR, "%s: VEXOMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        bool done = false;
        for (int attempt = 0; attempt < (int)UPDT_PATCH_ATTEMPTS && !done; ++attempt) {
            // A retry starts this partition's share of the progress again.
            gBytesDone = doneBefore;
            report_progress(true);
            if (VEXOMTDUnlock(szDev) < 0) {
                vlog_line(LOG_ERR, "%s: unlock [%s] fail", __func__, szDev);
                continue;
            }
            vlog_line(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%zd/%d]...", kModule, __LINE__,
                      "UPDTDoPatch", szDev, (ssize_t)attempt, (int)UPDT_PATCH_ATTEMPTS);
            if (VEXOMTDErasePartition(szDev) < 0) {
                vlog_line(LOG_ERR, "%s: VEXOMTDErasePartition() fail", __func__);
                continue;
            }
            vlog_line(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%zd/%d]...", kModule, __LINE__,
                      "UPDTDoPatch", szDev, (ssize_t)attempt, (int)UPDT_PATCH_ATTEMPTS);
            if (UPDTCopyFile(szImage, szDev, rec->datalen, UPDT_COPY_CHUNK) < 0) {
                continue;
            }
            vlog_line(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%zd/%d]...", kModule, __LINE__,
                      "UPDTDoPatch", szDev, (ssize_t)attempt, (int)UPDT_PATCH_ATTEMPTS);
            if (UPDTVerifyFile(szImage, szDev, rec->datalen, UPDT_VERIFY_CHUNK) < 0) {
                continue;
            }
            done = true;
        }
        if (!done) {
            vlog_line(LOG_ERR, "%s:%d(%s) Try to Update [%s] %zd counts failed ...", kModule, __LINE__, "UPDTDoPatch",
                      szDev, (ssize_t)UPDT_PATCH_ATTEMPTS);
            return -1;
        }
        VEXO_FIS_ENTRY_REQ req;
        VEXOFisEntryReqBuild(&req, rec->part, rec->start, rec->size, rec->datalen);
        if (VEXOMTDModifyFISEntry(gszDevMtdPartition, &req) < 0) {
            vlog_line(LOG_ERR, "%s: VEXOMTDModifyFISEntry() fail", __func__);
            return -1;
        }
        vlog_line(LOG_ERR, "%s: Finish updating [%s]", __func__, rec->part);
        doneBefore += 2ull * rec->datalen;
    }
    return 0;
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
            vlog_line(LOG_ERR, "%s: skip recoverying [%s]", __func__, rec->part);
            continue;
        }
        int idx = GetIdxByName(rec->part, entries, count);
        if (idx < 0) {
            VLOGF(LOG_ERR, "get idx of partition %d [%s] fail", i, rec->part ? rec->part : "(null)");
            ret = -1;
            continue;
        }
        if (!needs_restore(i, &entries[idx])) {
            // Never begun and not reached by a neighbour: it holds its old
            // bytes, and erasing it again would only add a risk.
            vlog_line(LOG_ERR, "%s: skip recoverying [%s]", __func__, rec->part);
            continue;
        }
        const char *szDev = SzUPDTGetDeviceByName(rec->part);
        if (szDev == nullptr) {
            VLOGF(LOG_ERR, "fail to get device path");
            ret = -1;
            continue;
        }
        if (restore_one(rec, &entries[idx], szDev) < 0) {
            ret = -1;
        }
    }
    return ret;
}
