// The patch plan of the flash update: which partitions get a new image, where
// each one will lie and whether it fits, all counted in erase blocks. A
// partition whose image outgrows it borrows whole blocks from a neighbour
// that has spare ones, and the partitions behind it move along.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_boot_run.h"
#include "updt_patch.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

PATCHINFO gPatchInfo[UPDT_PATCHINFO_MAX];
int gPatchInfoCount = 0;
uint32_t gEraseBlockSize = 0;
char gszDevMtdPartition[UPDT_DEV_PATH_SIZE] = "";
const MTD_DEVICE_ENTRY *gMtdDeviceTable = gFlashMtdDeviceTable;

// Flash order: the adjustment moves partitions in this order.
const PATCHINFO gFlashPatchInfoTemplate[UPDT_FLASH_PLAN_COUNT] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0, 1},
};

const MTD_DEVICE_ENTRY gFlashMtdDeviceTable[UPDT_FLASH_PLAN_COUNT + 1] = {
    {"RedBoot", "/dev/mtd0"},        {"zImage", "/dev/mtd1"},        {"rd.gz", "/dev/mtd2"}, {"vendor", "/dev/mtd3"},
    {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"}, {nullptr, nullptr},
};

const PATCHINFO gDiskPatchInfoTemplate[UPDT_DISK_PLAN_COUNT] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 0},
};

namespace {

const char kBootLoaderFile[] = "RedBoot.msys";
const char kBootLoaderPart[] = "RedBoot";
const char kFisDirectoryPart[] = "FIS Directory";
const char kImageTemp[] = "/tmp/imgbuff.tmp";
const char kMtdPrefix[] = "/dev/mtd";

enum : uint32_t { PLAN_PATH_SIZE = 64, PLAN_COPY_CHUNK = 16384, LOADER_READS = 3 };

// Descriptors of the plan's package images, by plan index (-1: none). The
// plan opens each image once and everything after it (size, checksum,
// write, read-back) goes through that descriptor.
int gImageFd[UPDT_PATCHINFO_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static_assert(UPDT_PATCHINFO_MAX == 16, "one initialiser per plan record");

void close_images() {
    for (int &fd : gImageFd) {
        VLIBCFdGuard old(fd);
        fd = -1;
    }
}

void load_plan(const PATCHINFO *tmpl, int count) {
    close_images();
    memset(gPatchInfo, 0, sizeof(gPatchInfo));
    for (int i = 0; i < count; ++i) {
        gPatchInfo[i] = tmpl[i];
    }
    gPatchInfoCount = count;
}

uint32_t blocks_up(uint64_t bytes) { return static_cast<uint32_t>((bytes + gEraseBlockSize - 1) / gEraseBlockSize); }

// The boot loader image is compared with the flash contents the way the
// flash holds it: the image followed by erased (0xFF) bytes up to the length
// of the partition. The padded copy is made from the image's descriptor into
// a scratch file created afresh (never through a planted link) and summed
// through its own descriptor. Returns 1 when the checksums agree, 0 when the
// image differs, -1 when either checksum cannot be taken or the image does
// not hold the datalen bytes it was planned with: an empty or failed
// checksum is no answer, and guessing either way would rewrite a boot
// loader for nothing or skip one that changed.
int boot_loader_unchanged(int fdImage, const char *szFile, uint32_t datalen) {
    char szDev[PLAN_PATH_SIZE];
    (void)snprintf(szDev, sizeof(szDev), "%s%d", kMtdPrefix, 0);  // "/dev/mtd0" fits
    char szCrc1[UPDT_CKSUM_WORD_SIZE] = "";
    char szLen1[UPDT_CKSUM_WORD_SIZE] = "";
    if (UPDTGetChecksum(szDev, szCrc1, szLen1) < 0) {
        return -1;
    }
    char *pEnd = nullptr;
    errno = 0;
    long long total = strtoll(szLen1, &pEnd, 10);
    if (errno != 0 || pEnd == szLen1 || *pEnd != '\0' || total < 0) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szDev);
        return -1;
    }

    VLIBCFdGuard scratch(UPDTBootScratchCreate(kImageTemp));
    if (scratch.fd < 0) {
        VLOG(LOG_ERR, "fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", szFile, -1);
        return -1;
    }
    VLIBCTempFileGuard tmp;
    (void)tmp.arm(AT_FDCWD, kImageTemp);
    uint8_t buf[PLAN_COPY_CHUNK];
    bool ok = lseek(fdImage, 0, SEEK_SET) == 0;
    for (uint32_t left = datalen; ok && left > 0;) {
        size_t n = left > sizeof(buf) ? sizeof(buf) : static_cast<size_t>(left);
        ok = VLIBCReadFull(fdImage, buf, n) == static_cast<ssize_t>(n) && VLIBCWriteAll(scratch.fd, buf, n) == 0;
        left -= static_cast<uint32_t>(n);
    }
    memset(buf, 0xFF, sizeof(buf));
    for (long long pad = total - static_cast<long long>(datalen); ok && pad > 0;) {
        size_t n = pad > static_cast<long long>(sizeof(buf)) ? sizeof(buf) : static_cast<size_t>(pad);
        ok = VLIBCWriteAll(scratch.fd, buf, n) == 0;
        pad -= static_cast<long long>(n);
    }
    if (!ok) {
        VLOG(LOG_ERR, "fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", szFile, -1);
        return -1;
    }

    char szCrc2[UPDT_CKSUM_WORD_SIZE] = "";
    char szLen2[UPDT_CKSUM_WORD_SIZE] = "";
    if (UPDTGetChecksumFd(scratch.fd, kImageTemp, szCrc2, szLen2) < 0) {
        return -1;
    }
    // A read of the flash that came back wrong once would rewrite a boot
    // loader that has not changed, for nothing but the risk: the flash is
    // read again, and it differs only when every read says so.
    for (uint32_t read = 1; strcmp(szCrc1, szCrc2) != 0 && read < LOADER_READS; ++read) {
        VLOG(LOG_ERR, "%s differs from %s (read %u of %u), reading it again", szDev, szFile, read,
             static_cast<unsigned>(LOADER_READS));
        if (UPDTGetChecksum(szDev, szCrc1, szLen1) < 0) {
            return -1;
        }
    }
    return strcmp(szCrc1, szCrc2) == 0 ? 1 : 0;
}

}  // namespace

void UPDTLoadFlashPlan(void) {
    load_plan(gFlashPatchInfoTemplate, UPDT_FLASH_PLAN_COUNT);
    memset(gPatchTouched, 0, sizeof(gPatchTouched));
    gMtdDeviceTable = gFlashMtdDeviceTable;
    (void)snprintf(gszDevMtdPartition, sizeof(gszDevMtdPartition), "%s", UPDT_FIS_DEVICE);  // a constant that fits
}

void UPDTLoadDiskPlan(void) { load_plan(gDiskPatchInfoTemplate, UPDT_DISK_PLAN_COUNT); }

int UPDTIsFixedPartition(const char *szName) {
    static const char *const kFixed[] = {"vexocfg", "vendor", "RedBoot Config", "FIS Directory"};
    if (szName == nullptr) {
        return 0;
    }
    for (const char *f : kFixed) {
        if (strcasecmp(szName, f) == 0) {
            return 1;
        }
    }
    return 0;
}

int GetIdxByName(const char *szName, const VEXO_FIS_RECORD *entries, int count) {
    if (szName == nullptr || entries == nullptr) {
        VLOGF(LOG_ERR, "parameter error");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        char name[VEXO_FIS_NAME_SIZE + 1];
        memcpy(name, entries[i].name, VEXO_FIS_NAME_SIZE);
        name[VEXO_FIS_NAME_SIZE] = '\0';
        if (strcasecmp(name, szName) == 0) {
            return i;
        }
    }
    VLOGF(LOG_ERR, "unknown partition name [%s]", szName);
    return -1;
}

const char *SzUPDTGetDeviceByName(const char *szName) {
    if (szName == nullptr) {
        VLOGF(LOG_ERR, "parameter error");
        return nullptr;
    }
    for (const MTD_DEVICE_ENTRY *e = gMtdDeviceTable; e != nullptr && e->name != nullptr; ++e) {
        if (strcasecmp(e->name, szName) == 0) {
            return e->device;
        }
    }
    VLOGF(LOG_ERR, "unknown partition name [%s]", szName);
    return nullptr;
}

void UPDTKeepPartition(PATCHINFO *record, const VEXO_FIS_RECORD *fisEntry) {
    if (record == nullptr || fisEntry == nullptr || gEraseBlockSize == 0) {
        return;
    }
    record->datalen = fisEntry->data_length;
    record->size = fisEntry->size;
    record->start = fisEntry->flash_base;
    record->balance = static_cast<int32_t>(fisEntry->size / gEraseBlockSize - blocks_up(fisEntry->data_length));
    record->nresize = 0;
    record->fneedupdate = 0;
}

int UPDTNeedResize(const PATCHINFO *plan, int count) {
    if (plan == nullptr || count < 1) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (plan[i].balance < 0) {
            return 1;
        }
    }
    return 0;
}

// The boot loader must stay where the processor starts it, so it never gives
// blocks away; fixed partitions neither.
static int can_donate(const PATCHINFO *rec) {
    if (UPDTIsFixedPartition(rec->part) != 0) {
        return 0;
    }
    if (rec->part != nullptr &&
        (strcasecmp(rec->part, kBootLoaderFile) == 0 || strcasecmp(rec->part, kBootLoaderPart) == 0)) {
        return 0;
    }
    if (rec->file != nullptr && strcmp(rec->file, kBootLoaderFile) == 0) {
        return 0;
    }
    return 1;
}

int ErrUPDTAdjustPartitionSize(PATCHINFO *plan, int count) {
    if (plan == nullptr || count < 1) {
        VLOGF(LOG_ERR, "parameter error");
        return -1;
    }
    // Pass 1: one block at a time from the richest donor, so a partition that
    // needs several blocks may take them from different neighbours.
    for (int i = 0; i < count; ++i) {
        if (plan[i].balance < 0 && (UPDTIsFixedPartition(plan[i].part) != 0)) {
            // A fixed partition keeps its place and size, so blocks lent to
            // it would only shrink the donor: its image can never fit.
            VLOGF(LOG_ERR, "negative balance");
            return -1;
        }
        while (plan[i].balance < 0) {
            int donor = -1;
            for (int j = 0; j < count; ++j) {
                if (j == i || (can_donate(&plan[j]) == 0)) {
                    continue;
                }
                if (donor < 0 || plan[j].balance > plan[donor].balance) {
                    donor = j;
                }
            }
            if (donor < 0 || plan[donor].balance < 1) {
                VLOGF(LOG_ERR, "negative balance");
                return -1;
            }
            plan[donor].balance -= 1;
            plan[donor].nresize -= 1;
            plan[i].balance += 1;
            plan[i].nresize += 1;
        }
    }
    // Pass 2: partitions move up or down by the blocks gained or given up
    // before them; fixed partitions keep their place.
    int32_t shift = 0;
    for (int i = 0; i < count && plan[i].part != nullptr; ++i) {
        if (UPDTIsFixedPartition(plan[i].part) != 0) {
            continue;
        }
        if (shift != 0 || plan[i].nresize != 0) {
            plan[i].fneedupdate = 1;
            plan[i].start += static_cast<uint32_t>(shift) * gEraseBlockSize;
            plan[i].size += static_cast<uint32_t>(plan[i].nresize) * gEraseBlockSize;
            shift += plan[i].nresize;
        }
    }
    return 0;
}

namespace {

// First FIS record named szName (case-insensitive), without a message.
const VEXO_FIS_RECORD *fis_find(const char *szName, const VEXO_FIS_RECORD *entries, int count) {
    for (int i = 0; szName != nullptr && i < count; ++i) {
        char name[VEXO_FIS_NAME_SIZE + 1];
        memcpy(name, entries[i].name, VEXO_FIS_NAME_SIZE);
        name[VEXO_FIS_NAME_SIZE] = '\0';
        if (strcasecmp(name, szName) == 0) {
            return &entries[i];
        }
    }
    return nullptr;
}

bool plan_has(const PATCHINFO *plan, int count, const char *szName) {
    for (int i = 0; i < count; ++i) {
        if (plan[i].part != nullptr && strcasecmp(plan[i].part, szName) == 0) {
            return true;
        }
    }
    return false;
}

bool overlap(uint64_t a, uint64_t aLen, uint64_t b, uint64_t bLen) {
    return aLen > 0 && bLen > 0 && a < b + bLen && b < a + aLen;
}

// The flash span from the boot loader's start to the end of the FIS
// directory. Returns 0 or -1 (logged).
int flash_span(const VEXO_FIS_RECORD *entries, int count, uint32_t *pStart, uint32_t *pSize, bool blLog) {
    uint32_t ulAddrMtd7 = 0, ulSizeMtd7 = 0, ulAddrMtd0 = 0;
    for (int i = 0; i < count; ++i) {
        char name[VEXO_FIS_NAME_SIZE + 1];
        memcpy(name, entries[i].name, VEXO_FIS_NAME_SIZE);
        name[VEXO_FIS_NAME_SIZE] = '\0';
        if (strcasecmp(name, kFisDirectoryPart) == 0) {
            ulAddrMtd7 = entries[i].flash_base;
            ulSizeMtd7 = entries[i].size;
        } else if (strcasecmp(name, kBootLoaderPart) == 0) {
            ulAddrMtd0 = entries[i].flash_base;
        }
    }
    if (!(ulAddrMtd7 > ulAddrMtd0) || ulSizeMtd7 == 0) {
        VLOGF(LOG_ERR, "ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", (unsigned long)ulAddrMtd7,
              (unsigned long)ulAddrMtd0, (unsigned long)ulSizeMtd7);
        VLOGF(LOG_ERR, "flashsize == 0");
        return -1;
    }
    uint32_t flashSize = ulAddrMtd7 + ulSizeMtd7 - ulAddrMtd0;
    if (flashSize == 0) {
        VLOGF(LOG_ERR, "flashsize == 0");
        return -1;
    }
    if (blLog) {
        VLOGF(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashSize, gEraseBlockSize);
    }
    *pStart = ulAddrMtd0;
    *pSize = flashSize;
    return 0;
}

}  // namespace

int UPDTCheckPatchPlan(const PATCHINFO *plan, int count, const VEXO_FIS_RECORD *entries, int nEntries) {
    if (plan == nullptr || entries == nullptr || count < 0 || nEntries < 1 || gEraseBlockSize == 0) {
        VLOGF(LOG_ERR, "parameter error");
        return -1;
    }
    uint32_t spanStart = 0, spanSize = 0;
    if (flash_span(entries, nEntries, &spanStart, &spanSize, false) < 0) {
        return -1;
    }
    const uint64_t lo = spanStart;
    const uint64_t hi = static_cast<uint64_t>(spanStart) + spanSize;
    const uint64_t eb = gEraseBlockSize;
    for (int i = 0; i < count; ++i) {
        const PATCHINFO *rec = &plan[i];
        const VEXO_FIS_RECORD *old = fis_find(rec->part, entries, nEntries);
        if (old == nullptr) {
            VLOGF(LOG_ERR, "partition %d [%s] is not in the FIS directory", i, rec->part ? rec->part : "(null)");
            return -1;
        }
        // Two records of one name leave it open which one is the partition
        // (the span takes the last, the plan the first): nothing is written
        // on such a guess.
        if (fis_find(rec->part, old + 1, nEntries - static_cast<int>(old - entries) - 1) != nullptr) {
            VLOGF(LOG_ERR, "partition [%s] is named twice in the FIS directory", rec->part);
            return -1;
        }
        if ((UPDTIsFixedPartition(rec->part) != 0) && (rec->start != old->flash_base || rec->size != old->size)) {
            VLOGF(LOG_ERR, "fixed partition [%s] would move from 0x%08X+0x%X to 0x%08X+0x%X", rec->part,
                  old->flash_base, old->size, rec->start, rec->size);
            return -1;
        }
        if (rec->fneedupdate != 1) {
            continue;
        }
        // Everything written must lie in whole erase blocks inside the chip,
        // hold its image and leave every other partition alone.
        if (rec->start < lo || static_cast<uint64_t>(rec->start) + rec->size > hi || (rec->start - lo) % eb != 0 ||
            rec->size == 0 || rec->size % eb != 0) {
            VLOGF(LOG_ERR, "partition [%s] at 0x%08X+0x%X is not whole erase blocks of the flash (0x%08X+0x%X)",
                  rec->part, rec->start, rec->size, spanStart, spanSize);
            return -1;
        }
        if (rec->datalen == 0 || static_cast<uint64_t>(rec->datalen) > rec->size) {
            VLOGF(LOG_ERR, "image of [%s] (0x%X bytes) does not fit its partition of 0x%X bytes", rec->part,
                  rec->datalen, rec->size);
            return -1;
        }
        for (int j = 0; j < count; ++j) {
            if (j != i && overlap(rec->start, rec->size, plan[j].start, plan[j].size)) {
                VLOGF(LOG_ERR, "partition [%s] at 0x%08X+0x%X would overlap [%s] at 0x%08X+0x%X", rec->part, rec->start,
                      rec->size, plan[j].part, plan[j].start, plan[j].size);
                return -1;
            }
        }
        for (int k = 0; k < nEntries; ++k) {
            char name[VEXO_FIS_NAME_SIZE + 1];
            memcpy(name, entries[k].name, VEXO_FIS_NAME_SIZE);
            name[VEXO_FIS_NAME_SIZE] = '\0';
            if (!plan_has(plan, count, name) &&
                overlap(rec->start, rec->size, entries[k].flash_base, entries[k].size)) {
                VLOGF(LOG_ERR, "partition [%s] at 0x%08X+0x%X would overlap [%s]", rec->part, rec->start, rec->size,
                      name);
                return -1;
            }
        }
    }
    return 0;
}

int UPDTBuildPatchPlan(const VEXO_FIS_RECORD *entries, int count, const int64_t *pllImageSize) {
    if (entries == nullptr || count < 1 || pllImageSize == nullptr || gEraseBlockSize == 0) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    uint32_t spanStart = 0, flashSize = 0;
    if (flash_span(entries, count, &spanStart, &flashSize, false) < 0) {
        return -1;
    }
    if (gPatchInfoCount < 1) {
        return 0;
    }
    int64_t total = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        PATCHINFO *rec = &gPatchInfo[i];
        int idx = GetIdxByName(rec->part, entries, count);
        if (idx < 0) {
            VLOGF(LOG_ERR, "get idx of partition %d [%s] fail", i, rec->part ? rec->part : "(null)");
            return -1;
        }
        int64_t nblock = 0;
        int64_t llSize = pllImageSize[i];
        if (llSize < 0 && entries[idx].data_length > entries[idx].size) {
            // A partition that is kept must already hold its data; an entry
            // that claims more would have it grown and rewritten from nothing.
            VLOGF(LOG_ERR, "FIS entry of [%s] holds 0x%X bytes in a partition of 0x%X", rec->part,
                  entries[idx].data_length, entries[idx].size);
            return -1;
        }
        if (llSize == UPDT_IMAGE_ABSENT) {
            VLOGF(LOG_ERR, "file [%s] not included in the patch package ", rec->file ? rec->file : "(null)");
            UPDTKeepPartition(rec, &entries[idx]);
        } else if (llSize == UPDT_IMAGE_UNCHANGED) {
            UPDTKeepPartition(rec, &entries[idx]);
            VLOGF(LOG_ERR, "Skipping %s due to the checksum matches", rec->file ? rec->file : "(null)");
        } else {
            rec->datalen = static_cast<uint32_t>(static_cast<uint64_t>(llSize) & 0xFFFFFFFFu);
            rec->start = entries[idx].flash_base;
            rec->size = entries[idx].size;
            nblock = static_cast<int64_t>((static_cast<uint64_t>(llSize) + gEraseBlockSize - 1) / gEraseBlockSize);
            rec->balance = static_cast<int32_t>(static_cast<int64_t>(rec->size / gEraseBlockSize) - nblock);
            rec->nresize = 0;
            rec->fneedupdate = 1;
        }
        VLOGF(LOG_ERR,
              "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] balance[%d] "
              "fneedupdate[%d]",
              rec->part, rec->file ? rec->file : "(null)", rec->start, (int)rec->size, (unsigned long)rec->datalen,
              (int)nblock, rec->balance, rec->fneedupdate);
        total += nblock;
    }
    if (total > static_cast<int64_t>(flashSize / gEraseBlockSize)) {
        VLOGF(LOG_ERR, "the binary size exceeds flash size limit(total = %d)", (int)total);
        return -1;
    }

    // Carry the re-partitioning out on a copy: a plan that cannot be done is
    // refused here, before the backup and before anything is erased, rather
    // than found out halfway through the writes.
    PATCHINFO trial[UPDT_PATCHINFO_MAX];
    memcpy(trial, gPatchInfo, sizeof(trial));
    if ((UPDTNeedResize(trial, gPatchInfoCount) != 0) && ErrUPDTAdjustPartitionSize(trial, gPatchInfoCount) < 0) {
        VLOGF(LOG_ERR, "the partitions cannot be re-arranged for the new images");
        return -1;
    }
    for (int i = 0; i < gPatchInfoCount; ++i) {
        // A partition that must move is written again from its package file;
        // without one there is nothing to write it from.
        if (trial[i].fneedupdate == 1 && pllImageSize[i] == UPDT_IMAGE_ABSENT) {
            VLOGF(LOG_ERR, "partition [%s] must move but file [%s] is not in the patch package", trial[i].part,
                  trial[i].file ? trial[i].file : "(null)");
            return -1;
        }
    }
    if (UPDTCheckPatchPlan(trial, gPatchInfoCount, entries, count) < 0) {
        VLOGF(LOG_ERR, "the plan cannot be carried out");
        return -1;
    }
    return 0;
}

int UPDTInitPatchInfo(const VEXO_FIS_RECORD *entries, int count) {
    close_images();
    if (entries == nullptr || count < 1) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    const char *szFisDev = SzUPDTGetDeviceByName(kFisDirectoryPart);
    struct mtd_info_user info;
    if (szFisDev == nullptr || VEXOMTDGetDeviceInfo(szFisDev, &info, static_cast<int>(sizeof(info))) < 0) {
        VLOGF(LOG_ERR, "fail to get device info");
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        VLOGF(LOG_ERR, "gEraseBlockSize == 0");
        return -1;
    }
    uint32_t spanStart = 0, flashSize = 0;
    if (flash_span(entries, count, &spanStart, &flashSize, true) < 0) {
        return -1;
    }
    if (gPatchInfoCount < 1) {
        return 0;
    }
    int64_t llImageSize[UPDT_PATCHINFO_MAX];
    for (int i = 0; i < gPatchInfoCount; ++i) {
        PATCHINFO *rec = &gPatchInfo[i];
        if (GetIdxByName(rec->part, entries, count) < 0) {
            VLOGF(LOG_ERR, "get idx of partition %d [%s] fail", i, rec->part ? rec->part : "(null)");
            return -1;
        }
        // The image is opened once, without following a link and without
        // waiting on a FIFO, and must be a plain file; its size, its
        // checksum and the bytes written all come from this descriptor, so
        // a name swapped in the package directory later changes nothing.
        // (The status is 64-bit: an image beyond 2 GiB must fail the size
        // check, not the call with EOVERFLOW on the 32-bit appliance.)
        struct stat st;
        int fd = -1;
        if (rec->file != nullptr) {
            fd = VLIBCFileOpenChecked(AT_FDCWD, rec->file, O_RDONLY, 0, S_IFREG, 0, &st);
        }
        if (fd < 0 && rec->file != nullptr && errno != ENOENT) {
            // Only a missing file means "not in the package"; keeping the old
            // partition because its image could not be looked at would report
            // an update that did not happen.
            VLOGF(LOG_ERR, "failed to open image %s [%m]", rec->file);
            return -1;
        }
        if (fd < 0) {
            llImageSize[i] = UPDT_IMAGE_ABSENT;
            continue;
        }
        gImageFd[i] = fd;
        llImageSize[i] = static_cast<int64_t>(st.st_size);
        if (strcmp(rec->file, kBootLoaderFile) == 0) {
            int unchanged = boot_loader_unchanged(
                fd, rec->file, static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu));
            if (unchanged < 0) {
                VLOGF(LOG_ERR, "cannot tell whether %s changed", rec->file);
                return -1;
            }
            if (unchanged == 1) {
                llImageSize[i] = UPDT_IMAGE_UNCHANGED;
            }
        }
    }
    return UPDTBuildPatchPlan(entries, count, llImageSize);
}

int UPDTPatchImageFd(int index) {
    return index >= 0 && index < static_cast<int>(UPDT_PATCHINFO_MAX) ? gImageFd[index] : -1;
}

void UPDTClosePatchImages(void) { close_images(); }
