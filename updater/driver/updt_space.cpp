// Room checks. Sizes from the VERSION file are KB; every comparison is done
// in KB with 64-bit arithmetic, and sums that could pass 64 bits saturate
// rather than wrap into a small number that would always fit.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "storage.h"
#include "updt_driver.h"
#include "updt_space.h"
#include "updt_status.h"
#include "vlibc_guard.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

// PATH_LIST_SIZE is the capacity given to the volume path list; MESSAGE_SIZE bounds the capacity
// message shown to the user.
enum : uint32_t { PATH_LIST_SIZE = 1024, MESSAGE_SIZE = 256 };

// On overflow the result clamps instead of wrapping. Overflow can only go in b's direction, so b's
// sign picks the bound: add_sat(INT64_MAX, 1) gives INT64_MAX.
int64_t add_sat(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

// On overflow the result clamps to INT64_MAX when both signs agree and to INT64_MIN otherwise.
int64_t mul_sat(int64_t a, int64_t b)
{
    int64_t product;
    if (__builtin_mul_overflow(a, b, &product)) {
        return (a > 0) == (b > 0) ? INT64_MAX : INT64_MIN;
    }
    return product;
}

}  // namespace

// Returns 1 only when partition 3 starts after UPDT_RESIZE_PART3_START and partition 1 has exactly
// one of the two known sector counts. A failed partition query gives 0.
int UPDTIsSystemPartitionResizeable(int64_t part1Sectors)
{
    uint64_t start3 = 0;
    if (RCPartitionConfigs(3, UPDT_INTERNAL_DISK, &start3, nullptr) < 0) {
        VLOG(LOG_ERR, "RCPartitionConfigs(/dev/hda3) failed");
        return 0;
    }
    if (start3 <= UPDT_RESIZE_PART3_START) {
        VLOG(LOG_ERR, "System Partition is not resizeable. (%llu)", (unsigned long long)start3);
        return 0;
    }
    return part1Sectors == UPDT_RESIZE_PART1_SMALL || part1Sectors == UPDT_RESIZE_PART1_LARGE;
}

// Takes capacity in KB, from the RAID device's byte size or from partition 1's sectors. Returns 1
// when extractKB plus the reserve fits. Any failed lookup returns 0.
int UPDTCheckSystemPartitionSize(int64_t extractKB)
{
    uint32_t capacityKB = 0;
    if (VLIBCConfSupportRaid()) {
        int fd = open(UPDT_RAID_SYSTEM_DEV, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            VLOG(LOG_ERR, "Failed to open [%s]", UPDT_RAID_SYSTEM_DEV);
            return 0;
        }
        uint64_t cbDevice = 0;
        int rc = ioctl(fd, BLKGETSIZE64, &cbDevice);
        close(fd);
        if (rc != 0) {
            VLOG(LOG_ERR, "Failed to ioctl get size [BLKGETSIZE64]");
            return 0;
        }
        capacityKB = (uint32_t)(cbDevice / 1024);
    } else {
        int64_t sectors = RCPartitionConfigs(1, UPDT_INTERNAL_DISK, nullptr, nullptr);
        if (sectors < 0) {
            VLOG(LOG_ERR, "RCPartitionConfigs(/dev/hda1) failed");
            return 0;
        }
        // Two 512-byte sectors per KB: 4,980,736 sectors give 2,490,368 KB. A resizeable partition
        // is rated at its resized capacity instead.
        capacityKB = UPDTIsSystemPartitionResizeable(sectors) ? (uint32_t)UPDT_RESIZED_CAPACITY_KB
                                                              : (uint32_t)(sectors / 2);
    }
    // Saturation keeps a huge extract size from wrapping negative and passing the check.
    int64_t requiredKB = add_sat(extractKB, UPDT_SPACE_RESERVE_KB);
    if (requiredKB > (int64_t)capacityKB) {
        VLOG(LOG_ERR, "System Partition is not sufficient. (%lu < %lld)", (unsigned long)capacityKB,
             (long long)requiredKB);
        return 0;
    }
    return 1;
}

// Returns 0 when some internal volume has more free KB than the factor times the package size, or
// when every listed volume is external. Returns -1 when the list fails or no internal volume has
// room, and in that case it also sets an extra message.
int CheckPackageSize(int64_t packageExtractKB)
{
    int64_t requiredKB = mul_sat(packageExtractKB, UPDT_PACKAGE_SPACE_FACTOR);
    VLIBCSzListGuard list(VLIBCSzListAlloc(PATH_LIST_SIZE));
    if (!list.p) {
        VLOG(LOG_ERR, "%s, err=%d", "CheckPackageSize", -1);
        return -1;
    }
    if (VEXOFSPathEnum("/volume", 1, &list.p) < 0) {
        VLOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", (int)VLIBCErrGet());
        VLOG(LOG_ERR, "%s, err=%d", "CheckPackageSize", -1);
        return -1;
    }
    int nListed = list.p->nItem;
    int nVisited = 0;
    int nExternal = 0;
    int blFound = 0;
    for (int i = 0; i < nListed && !blFound; ++i) {
        const char *szPath = VLIBCSzListGet(list.p, i);
        ++nVisited;
        if (VEXOVolumePathParse(szPath, nullptr) != STORAGE_VOLUME_INTERNAL) {
            ++nExternal;
            continue;
        }
        uint64_t availKB = VEXOVolumeAvailSizeGet(szPath) / 1024;
        // A negative requirement (a negative package size) counts as fitting.
        if (requiredKB < 0 || availKB > (uint64_t)requiredKB) {
            blFound = 1;
        }
    }
    // With no internal volume there is nothing to judge, so the check passes. This includes an
    // empty list, where both counts are 0.
    if (!blFound && nExternal == nVisited) {
        return 0;
    }
    VLOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", "CheckPackageSize", nListed,
         nExternal);
    if (!blFound) {
        char szMessage[MESSAGE_SIZE];
        // The figure is in MB, rounded up by adding one: 3,000 KB gives 3000/1024+1 = 3.
        snprintf(szMessage, sizeof(szMessage), UPDT_MSG_CAPACITY_FMT, (double)(requiredKB / 1024 + 1));
        UPDTSetExtraMessage(szMessage);
        VLOG(LOG_ERR, "%s, err=%d", "CheckPackageSize", -1);
        return -1;
    }
    VLOG(LOG_ERR, "%s, err=%d", "CheckPackageSize", 0);
    return 0;
}

// Compares the three extract sizes plus the reserve against the upgrade volume's free space.
// Returns 1 when they fit, and 0 on a null patch, a non-positive sum or a statfs failure.
int UPDTCheckStagingSpace(const PATCH_VERSION_INFO *pPatch)
{
    if (!pPatch) {
        return 0;
    }
    int64_t sumKB = add_sat(add_sat(pPatch->extractSize, pPatch->packageExtractSize), pPatch->indexdbExtractSize);
    if (sumKB <= 0) {
        VLOG(LOG_ERR, "Bad parameters %lld", (long long)sumKB);
        return 0;
    }
    struct statfs64 st;
    if (statfs64(gszUpgradeVolume, &st) != 0) {
        VLOG(LOG_ERR, "Failed to statfs %s [%m]", gszUpgradeVolume);
        return 0;
    }
    // f_bavail counts the blocks open to unprivileged writers; multiplying by f_bsize and dividing
    // by 1024 gives KB.
    uint64_t freeKB = (uint64_t)st.f_bavail * (uint64_t)st.f_bsize / 1024;
    uint64_t requiredKB = (uint64_t)add_sat(sumKB, UPDT_SPACE_RESERVE_KB);
    if (requiredKB > freeKB) {
        VLOG(LOG_ERR, "Require %llu KB > free space %llu KB", (unsigned long long)requiredKB,
             (unsigned long long)freeKB);
        return 0;
    }
    return 1;
}

// Only a statfs failure returns -1. A file that cannot be stat'ed and a shortage are both logged
// and return 0.
int UPDTCheckImageBackupSpace(const char (*szFiles)[64], int nFiles)
{
    struct statfs64 st;
    if (statfs64(UPDT_TMP_ROOT, &st) != 0) {
        VLOG(LOG_ERR, "failed to statfs %s", UPDT_TMP_ROOT);
        VLOG(LOG_ERR, "not enough space for backup vexo image.");
        return -1;
    }
    int64_t remaining = (int64_t)((uint64_t)st.f_bavail * (uint64_t)st.f_bsize);
    for (int i = 0; i < nFiles; ++i) {
        struct stat64 fst;
        if (stat64(szFiles[i], &fst) != 0) {
            VLOG(LOG_ERR, "can't stat file %s", szFiles[i]);
            return 0;
        }
        // st_blocks counts 512-byte units, so a file of 8 blocks takes 4,096 bytes.
        remaining -= (int64_t)fst.st_blocks * 512;
    }
    if (remaining < 0) {
        VLOG(LOG_ERR, "not enough space.");
    }
    return 0;
}
