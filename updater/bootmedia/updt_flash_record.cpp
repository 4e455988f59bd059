// The recovery record of a flash update.
//
// Method: the record is written and synced in the backup directory before
// the first erase and stays there until the update or the rollback has been
// verified; a run that finds it knows that the flash may hold old and new
// partitions side by side, and finds in it the FIS directory as it was and
// the partitions that were being changed, so it can put them back from the
// backup beside it without trusting the directory on the flash, which a cut
// may have left inconsistent. The record is root's file in root's 0700
// directory, but that directory lies in a package directory other users
// may write (they may rename it, or put one of root's older ones in its
// place): every field is checked before anything is done with it.
//
// Layout, little-endian, field by field:
//   0  8   magic "VXFLREC1"
//   8  4   format version, 1
//   12 4   state, 1 = in flight
//   16 4   erase block size
//   20 4   snapshot records n (1..512)
//   24 4   target records m (1..16)
//   28 n*256  the FIS snapshot, as on the flash
//   .. m*32   targets: name[16], start, size, data length, finished (0/1)
//   .. 4   FNV-1a (32 bits) of every byte before it
#include "updt_flash_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

const char kMagic[8] = {'V', 'X', 'F', 'L', 'R', 'E', 'C', '1'};
const char kTempName[] = UPDT_FLASH_RECORD_FILE ".new";

enum : uint32_t {
    REC_VERSION = 1,
    REC_IN_FLIGHT = 1,
    REC_HEADER = 28,
    REC_TARGET_SIZE = 32,
    REC_MAX_BYTES = REC_HEADER + static_cast<uint32_t>(UPDT_RECORD_MAX_SNAPSHOT) * VEXO_FIS_RECORD_SIZE +
                    static_cast<uint32_t>(UPDT_PATCHINFO_MAX) * REC_TARGET_SIZE + 4,
    REC_MAX_ERASE = 0x1000000,
};

enum : mode_t { REC_MODE = 0600 };

uint8_t gBuf[REC_MAX_BYTES + 1];

uint32_t fnv32(const uint8_t *p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

size_t record_bytes(uint32_t nSnap, uint32_t nTarget) {
    return REC_HEADER + static_cast<size_t>(nSnap) * VEXO_FIS_RECORD_SIZE + nTarget * REC_TARGET_SIZE + 4;
}

size_t encode(const UPDT_FLASH_RECORD *rec) {
    uint8_t *p = gBuf;
    memcpy(p, kMagic, sizeof(kMagic));
    VLIBCPutLE32(p + 8, REC_VERSION);
    VLIBCPutLE32(p + 12, REC_IN_FLIGHT);
    VLIBCPutLE32(p + 16, rec->eraseSize);
    VLIBCPutLE32(p + 20, rec->nSnapshot);
    VLIBCPutLE32(p + 24, rec->nTarget);
    p += REC_HEADER;
    for (uint32_t i = 0; i < rec->nSnapshot; ++i, p += VEXO_FIS_RECORD_SIZE) {
        VEXOFisRecordEncode(&rec->snapshot[i], p);
    }
    for (uint32_t i = 0; i < rec->nTarget; ++i, p += REC_TARGET_SIZE) {
        const UPDT_FLASH_TARGET &t = rec->target[i];
        memcpy(p, t.name, VEXO_FIS_NAME_SIZE);
        VLIBCPutLE32(p + 16, t.start);
        VLIBCPutLE32(p + 20, t.size);
        VLIBCPutLE32(p + 24, t.datalen);
        VLIBCPutLE32(p + 28, t.finished);
    }
    VLIBCPutLE32(p, fnv32(gBuf, static_cast<size_t>(p - gBuf)));
    return static_cast<size_t>(p - gBuf) + 4;
}

// A name field: NUL-terminated within its 16 bytes, not empty, printable.
bool good_name(const char *name) {
    size_t n = strnlen(name, VEXO_FIS_NAME_SIZE);
    if (n == 0 || n >= VEXO_FIS_NAME_SIZE) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(name[i]) < 0x20 || static_cast<unsigned char>(name[i]) >= 0x7F) {
            return false;
        }
    }
    return true;
}

bool aligned_area(uint32_t base, uint32_t size, uint32_t eb, uint32_t lo, uint64_t hi) {
    return size > 0 && size % eb == 0 && base >= lo && (base - lo) % eb == 0 &&
           static_cast<uint64_t>(base) + size <= hi;
}

// Checks the decoded record. Returns 0, or -1 with the reason logged.
int validate(const UPDT_FLASH_RECORD *rec) {
    const uint32_t eb = rec->eraseSize;
    if (eb == 0 || eb > REC_MAX_ERASE) {
        VLOG(LOG_ERR, "recovery record: erase block size 0x%X", eb);
        return -1;
    }
    uint32_t lo = 0;
    uint64_t hi = 0;
    int loader = -1, fis = -1;
    for (uint32_t i = 0; i < rec->nSnapshot; ++i) {
        const VEXO_FIS_RECORD &r = rec->snapshot[i];
        if (!good_name(r.name) || UPDTFlashRecordFind(rec, r.name) != static_cast<int>(i)) {
            VLOG(LOG_ERR, "recovery record: FIS record %u has a bad or repeated name", i);
            return -1;
        }
        if (r.size == 0 || r.data_length > r.size) {
            VLOG(LOG_ERR, "recovery record: FIS record [%s] holds 0x%X bytes in 0x%X", r.name, r.data_length, r.size);
            return -1;
        }
        if (strcasecmp(r.name, "RedBoot") == 0) {
            loader = static_cast<int>(i);
        } else if (strcasecmp(r.name, "FIS Directory") == 0) {
            fis = static_cast<int>(i);
        }
    }
    if (loader < 0 || fis < 0 || rec->snapshot[fis].flash_base <= rec->snapshot[loader].flash_base) {
        VLOG(LOG_ERR, "recovery record: no flash span in its FIS records");
        return -1;
    }
    lo = rec->snapshot[loader].flash_base;
    hi = static_cast<uint64_t>(rec->snapshot[fis].flash_base) + rec->snapshot[fis].size;
    for (uint32_t i = 0; i < rec->nTarget; ++i) {
        const UPDT_FLASH_TARGET &t = rec->target[i];
        int idx = good_name(t.name) ? UPDTFlashRecordFind(rec, t.name) : -1;
        if (idx < 0) {
            VLOG(LOG_ERR, "recovery record: target %u is not a partition of its FIS records", i);
            return -1;
        }
        for (uint32_t j = 0; j < i; ++j) {
            if (strcasecmp(rec->target[j].name, t.name) == 0) {
                VLOG(LOG_ERR, "recovery record: target [%s] named twice", t.name);
                return -1;
            }
        }
        const VEXO_FIS_RECORD &old = rec->snapshot[idx];
        if (UPDTIsFixedPartition(t.name) != 0 && (t.start != old.flash_base || t.size != old.size)) {
            VLOG(LOG_ERR, "recovery record: fixed partition [%s] moved", t.name);
            return -1;
        }
        if (!aligned_area(t.start, t.size, eb, lo, hi) || t.datalen == 0 || t.datalen > t.size ||
            !aligned_area(old.flash_base, old.size, eb, lo, hi) || t.finished > 1) {
            VLOG(LOG_ERR,
                 "recovery record: target [%s] at 0x%08X+0x%X (old 0x%08X+0x%X) is not whole erase blocks "
                 "of the flash",
                 t.name, t.start, t.size, old.flash_base, old.size);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int UPDTFlashSync(int fd) {
    int rc;
    do {
        rc = fsync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

int UPDTFlashRecordFind(const UPDT_FLASH_RECORD *rec, const char *szName) {
    for (uint32_t i = 0; szName != nullptr && i < rec->nSnapshot; ++i) {
        char name[VEXO_FIS_NAME_SIZE + 1];
        memcpy(name, rec->snapshot[i].name, VEXO_FIS_NAME_SIZE);
        name[VEXO_FIS_NAME_SIZE] = '\0';
        if (strcasecmp(name, szName) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int UPDTFlashRecordBuild(UPDT_FLASH_RECORD *rec, const VEXO_FIS_RECORD *entries, int count) {
    if (rec == nullptr || entries == nullptr || count < 1 || static_cast<uint32_t>(count) > UPDT_RECORD_MAX_SNAPSHOT) {
        VLOG(LOG_ERR, "recovery record: %d FIS records do not fit", count);
        return -1;
    }
    memset(rec, 0, sizeof(*rec));
    rec->eraseSize = gEraseBlockSize;
    rec->nSnapshot = static_cast<uint32_t>(count);
    memcpy(rec->snapshot, entries, sizeof(entries[0]) * static_cast<size_t>(count));
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO &p = gPatchInfo[i];
        if (p.fneedupdate != 1) {
            continue;
        }
        UPDT_FLASH_TARGET &t = rec->target[rec->nTarget++];
        (void)snprintf(t.name, sizeof(t.name), "%s", p.part);  // cut as in a FIS entry request
        t.start = p.start;
        t.size = p.size;
        t.datalen = p.datalen;
    }
    return 0;
}

int UPDTFlashRecordWrite(int dirFd, const UPDT_FLASH_RECORD *rec) {
    size_t n = encode(rec);
    (void)unlinkat(dirFd, kTempName, 0);
    VLIBCFdGuard fd(openat(dirFd, kTempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, REC_MODE));
    VLIBCTempFileGuard tmp;
    if (fd.fd < 0 || tmp.arm(dirFd, kTempName) != 0 || VLIBCWriteAll(fd.fd, gBuf, n) != 0 ||
        UPDTFlashSync(fd.fd) != 0 || fd.close() != 0 ||
        renameat(dirFd, kTempName, dirFd, UPDT_FLASH_RECORD_FILE) != 0) {
        VLOG(LOG_ERR, "fail to write the recovery record %s [%m]", UPDT_FLASH_RECORD_FILE);
        return -1;
    }
    tmp.commit();
    if (UPDTFlashSync(dirFd) != 0) {
        VLOG(LOG_ERR, "fail to sync the recovery record [%m]");
        return -1;
    }
    return 0;
}

int UPDTFlashRecordRead(int dirFd, UPDT_FLASH_RECORD *rec) {
    struct stat st;
    VLIBCFdGuard fd(VLIBCFileOpenChecked(dirFd, UPDT_FLASH_RECORD_FILE, O_RDONLY, 0, S_IFREG,
                                         VLIBC_OPEN_OWNED | VLIBC_OPEN_SINGLE_LINK, &st));
    if (fd.fd < 0) {
        if (errno == ENOENT) {
            return 0;
        }
        VLOG(LOG_ERR, "fail to open the recovery record [%m]");
        return -1;
    }
    if ((st.st_mode & 07777) != REC_MODE || st.st_size < static_cast<off_t>(REC_HEADER) + 4 ||
        st.st_size > static_cast<off_t>(REC_MAX_BYTES)) {
        VLOG(LOG_ERR, "recovery record has mode %04o and %lld bytes", static_cast<unsigned>(st.st_mode & 07777),
             static_cast<long long>(st.st_size));
        return -1;
    }
    ssize_t got = VLIBCReadFull(fd.fd, gBuf, sizeof(gBuf));
    if (got < 0) {
        VLOG(LOG_ERR, "fail to read the recovery record [%m]");
        return -1;
    }
    const size_t n = static_cast<size_t>(got);
    if (n < REC_HEADER + 4 || memcmp(gBuf, kMagic, sizeof(kMagic)) != 0 || VLIBCGetLE32(gBuf + 8) != REC_VERSION ||
        VLIBCGetLE32(gBuf + 12) != REC_IN_FLIGHT) {
        VLOG(LOG_ERR, "recovery record: not a record of this format");
        return -1;
    }
    memset(rec, 0, sizeof(*rec));
    rec->eraseSize = VLIBCGetLE32(gBuf + 16);
    rec->nSnapshot = VLIBCGetLE32(gBuf + 20);
    rec->nTarget = VLIBCGetLE32(gBuf + 24);
    if (rec->nSnapshot < 1 || rec->nSnapshot > UPDT_RECORD_MAX_SNAPSHOT || rec->nTarget < 1 ||
        rec->nTarget > UPDT_PATCHINFO_MAX || n != record_bytes(rec->nSnapshot, rec->nTarget) ||
        VLIBCGetLE32(gBuf + n - 4) != fnv32(gBuf, n - 4)) {
        VLOG(LOG_ERR, "recovery record: %zu bytes for %u FIS records and %u targets, or its sum is wrong", n,
             rec->nSnapshot, rec->nTarget);
        return -1;
    }
    const uint8_t *p = gBuf + REC_HEADER;
    for (uint32_t i = 0; i < rec->nSnapshot; ++i, p += VEXO_FIS_RECORD_SIZE) {
        VEXOFisRecordDecode(p, &rec->snapshot[i]);
    }
    for (uint32_t i = 0; i < rec->nTarget; ++i, p += REC_TARGET_SIZE) {
        UPDT_FLASH_TARGET &t = rec->target[i];
        memcpy(t.name, p, VEXO_FIS_NAME_SIZE);
        t.start = VLIBCGetLE32(p + 16);
        t.size = VLIBCGetLE32(p + 20);
        t.datalen = VLIBCGetLE32(p + 24);
        t.finished = VLIBCGetLE32(p + 28);
    }
    return validate(rec) == 0 ? 1 : -1;
}

int UPDTFlashRecordRemove(int dirFd) {
    (void)unlinkat(dirFd, kTempName, 0);
    if (unlinkat(dirFd, UPDT_FLASH_RECORD_FILE, 0) != 0 && errno != ENOENT) {
        VLOG(LOG_ERR, "fail to remove the recovery record [%m]");
        return -1;
    }
    if (UPDTFlashSync(dirFd) != 0) {
        VLOG(LOG_ERR, "fail to sync the backup directory [%m]");
        return -1;
    }
    return 0;
}
