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
    {"RedBoot", "/dev/mtd0"},      {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},       {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"},
    {nullptr, nullptr},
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
const char kCksumProg[] = "/usr/bin/cksum";

enum : uint32_t { PLAN_PATH_SIZE = 64, PLAN_PAD_CHUNK = 4096, PLAN_CKSUM_LINE = 128 };

void load_plan(const PATCHINFO *tmpl, int count) {
    memset(gPatchInfo, 0, sizeof(gPatchInfo));
    for (int i = 0; i < count; ++i) {
        gPatchInfo[i] = tmpl[i];
    }
    gPatchInfoCount = count;
}

uint32_t blocks_up(uint64_t bytes) {
    return (uint32_t)((bytes + gEraseBlockSize - 1) / gEraseBlockSize);
}

// The boot loader image is compared with the flash contents the way the
// flash holds it: the image followed by erased (0xFF) bytes up to the length
// of the partition. Returns 1 when the checksums agree (or cannot be taken),
// 0 when the image differs.
int boot_loader_unchanged(const char *szFile, uint32_t datalen) {
    char szDev[PLAN_PATH_SIZE];
    snprintf(szDev, sizeof(szDev), "%s%d", kMtdPrefix, 0);
    char szCrc1[UPDT_CKSUM_WORD_SIZE] = "";
    char szLen1[UPDT_CKSUM_WORD_SIZE] = "";
    if (UPDTGetChecksum(szDev, szCrc1, szLen1) < 0) {
        return 1;
    }

    // The scratch copy lives in a world-writable directory: create it afresh
    // and exclusively so a planted symlink cannot redirect the copy, then let
    // cp fill the file we own.
    int fdTmp = UPDTBootScratchCreate(kImageTemp);
    if (fdTmp < 0) {
        VLOG(LOG_ERR, "fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", szFile, -1);
        return 0;
    }
    close(fdTmp);
    const char *argv[] = {"/bin/cp", szFile, kImageTemp, nullptr};
    int rc = UPDTBootRun(argv, -1);
    if (rc != 0) {
        VLOG(LOG_ERR, "fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", szFile, rc);
        unlink(kImageTemp);
        return 0;
    }

    long long total = atoll(szLen1);
    long long pad = total - (long long)datalen;
    int fd = open(kImageTemp, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        unlink(kImageTemp);
        return 0;
    }
    uint8_t ff[PLAN_PAD_CHUNK];
    memset(ff, 0xFF, sizeof(ff));
    bool ok = true;
    while (pad > 0 && ok) {
        size_t n = pad > (long long)sizeof(ff) ? sizeof(ff) : (size_t)pad;
        ssize_t w = write(fd, ff, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            ok = false;
            break;
        }
        pad -= w;
    }
    close(fd);
    if (!ok) {
        unlink(kImageTemp);
        return 0;
    }

    char szCrc2[UPDT_CKSUM_WORD_SIZE] = "";
    char szLen2[UPDT_CKSUM_WORD_SIZE] = "";
    int rc2 = UPDTGetChecksum(kImageTemp, szCrc2, szLen2);
    unlink(kImageTemp);
    if (rc2 < 0) {
        return 1;
    }
    return strcmp(szCrc1, szCrc2) == 0 ? 1 : 0;
}

}  // namespace

void UPDTLoadFlashPlan(void) {
    load_plan(gFlashPatchInfoTemplate, UPDT_FLASH_PLAN_COUNT);
    gMtdDeviceTable = gFlashMtdDeviceTable;
    snprintf(gszDevMtdPartition, sizeof(gszDevMtdPartition), "%s", UPDT_FIS_DEVICE);
}

void UPDTLoadDiskPlan(void) {
    load_plan(gDiskPatchInfoTemplate, UPDT_DISK_PLAN_COUNT);
}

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
    record->balance = (int32_t)(fisEntry->size / gEraseBlockSize - blocks_up(fisEntry->data_length));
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
    if (UPDTIsFixedPartition(rec->part)) {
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
        while (plan[i].balance < 0) {
            int donor = -1;
            for (int j = 0; j < count; ++j) {
                if (j == i || !can_donate(&plan[j])) {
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
        if (UPDTIsFixedPartition(plan[i].part)) {
            continue;
        }
        if (shift != 0 || plan[i].nresize != 0) {
            plan[i].fneedupdate = 1;
            plan[i].start += (uint32_t)shift * gEraseBlockSize;
            plan[i].size += (uint32_t)plan[i].nresize * gEraseBlockSize;
            shift += plan[i].nresize;
        }
    }
    return 0;
}

int UPDTGetChecksum(const char *szPath, char *szCrc, char *szLength) {
    if (szPath == nullptr || szCrc == nullptr || szLength == nullptr) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath ? szPath : "(null)");
        return -1;
    }
    szCrc[0] = '\0';
    szLength[0] = '\0';
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    const char *argv[] = {kCksumProg, szPath, nullptr};
    pid_t pid = UPDTBootSpawn(argv, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    FILE *fp = fdopen(fds[0], "r");
    if (fp == nullptr) {
        close(fds[0]);
        UPDTBootWait(pid);
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    char szLine[PLAN_CKSUM_LINE];
    if (fgets(szLine, sizeof(szLine), fp) != nullptr) {
        if (sscanf(szLine, "%15s %15s", szCrc, szLength) < 2) {
            // Only whole pairs count: a half answer is no answer.
            szCrc[0] = '\0';
            szLength[0] = '\0';
        }
    }
    // Drain so the child never blocks on a full pipe.
    while (fgets(szLine, sizeof(szLine), fp) != nullptr) {
    }
    fclose(fp);
    UPDTBootWait(pid);
    return 0;
}

int UPDTInitPatchInfo(const VEXO_FIS_RECORD *entries, int count) {
    if (entries == nullptr || count < 1) {
        VLOGF(LOG_ERR, "parameter error ");
        return -1;
    }
    const char *szFisDev = SzUPDTGetDeviceByName(kFisDirectoryPart);
    struct mtd_info_user info;
    if (szFisDev == nullptr || VEXOMTDGetDeviceInfo(szFisDev, &info, (int)sizeof(info)) < 0) {
        VLOGF(LOG_ERR, "fail to get device info");
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        VLOGF(LOG_ERR, "gEraseBlockSize == 0");
        return -1;
    }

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
    VLOGF(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashSize, gEraseBlockSize);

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
        // 64-bit status: an image beyond 2 GiB must fail the size check below,
        // not the status call with EOVERFLOW on the 32-bit appliance.
        struct stat64 st;
        bool present = rec->file != nullptr && stat64(rec->file, &st) == 0;
        if (!present && rec->file != nullptr && errno != ENOENT) {
            // Only a missing file means "not in the package"; keeping the old
            // partition because its image could not be looked at would report
            // an update that did not happen.
            VLOGF(LOG_ERR, "failed to stat file %s [%m]", rec->file);
            return -1;
        }
        if (!present) {
            VLOGF(LOG_ERR, "file [%s] not included in the patch package ", rec->file ? rec->file : "(null)");
            UPDTKeepPartition(rec, &entries[idx]);
        } else {
            rec->datalen = (uint32_t)((uint64_t)st.st_size & 0xFFFFFFFFu);
            if (strcmp(rec->file, kBootLoaderFile) == 0 && boot_loader_unchanged(rec->file, rec->datalen)) {
                UPDTKeepPartition(rec, &entries[idx]);
                VLOGF(LOG_ERR, "Skipping %s due to the checksum matches", rec->file);
            } else {
                rec->start = entries[idx].flash_base;
                rec->size = entries[idx].size;
                nblock = (int64_t)(((uint64_t)st.st_size + gEraseBlockSize - 1) / gEraseBlockSize);
                rec->balance = (int32_t)((int64_t)(rec->size / gEraseBlockSize) - nblock);
                rec->nresize = 0;
                rec->fneedupdate = 1;
            }
        }
        VLOGF(LOG_ERR,
              "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] balance[%d] "
              "fneedupdate[%d]",
              rec->part, rec->file ? rec->file : "(null)", rec->start, (int)rec->size, (unsigned long)rec->datalen,
              (int)nblock, rec->balance, rec->fneedupdate);
        total += nblock;
    }
    if (total > (int64_t)(flashSize / gEraseBlockSize)) {
        VLOGF(LOG_ERR, "the binary size exceeds flash size limit(total = %d)", (int)total);
        return -1;
    }
    return 0;
}
