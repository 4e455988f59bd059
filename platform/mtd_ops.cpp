// The VEXOMTD operations. Each one opens the device node it is given, issues
// its request(s) over the whole partition, closes the node and returns; no
// state survives a call. Records that cross into the vendor's requests are
// built byte by byte (little-endian) so the kernel sees the appliance's
// layout whatever the host.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "mtd_open.h"
#include "vexo_mtd.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

static_assert(sizeof(struct mtd_info_user) == VEXO_MTD_INFO_SIZE, "mtd_info_user must be 32 bytes");
static_assert(MEMGETINFO == VEXO_MTD_REQ_MEMGETINFO, "MEMGETINFO request number");
static_assert(MEMERASE == VEXO_MTD_REQ_MEMERASE, "MEMERASE request number");
static_assert(MEMLOCK == VEXO_MTD_REQ_MEMLOCK, "MEMLOCK request number");
static_assert(MEMUNLOCK == VEXO_MTD_REQ_MEMUNLOCK, "MEMUNLOCK request number");

int VEXOMTDGetDeviceInfo(const char *device, void *info, int infoSize) {
    if (device == nullptr || info == nullptr || infoSize < static_cast<int>(VEXO_MTD_INFO_SIZE)) {
        VLOGF(LOG_ERR, "parameter error");
        return -1;
    }
    memset(info, 0, static_cast<size_t>(infoSize));
    VLIBCFdGuard fd;
    struct mtd_info_user geometry;
    int rc = mtd_open_geometry(device, O_RDONLY, &fd, &geometry);
    if (rc == MTD_OPEN_FAIL_OPEN) {
        VLOGF(LOG_ERR, "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    if (rc == MTD_OPEN_FAIL_INFO) {
        VLOGF(LOG_ERR, "fail to get mtd size, errno = %d", errno);
        return -1;
    }
    memcpy(info, &geometry, sizeof(geometry));
    return 0;
}

int VEXOMTDGetPartitionInfo(const char *device, void *buffer, int bufferSize, int *outLength) {
    bool countOnly = (buffer == nullptr && bufferSize == 0);
    bool copy = (buffer != nullptr && bufferSize > 0);
    if (device == nullptr || outLength == nullptr || (!countOnly && !copy)) {
        VLOGF(LOG_ERR, "parameter error");
        return -1;
    }
    VLIBCFdGuard fd;
    if (mtd_open_geometry(device, O_RDONLY, &fd, nullptr) != MTD_OPEN_OK) {
        VLOGF(LOG_ERR, "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    uint8_t raw[VEXO_FIS_RECORD_SIZE];
    int count = 0;
    uint64_t gathered = 0;
    for (;;) {
        errno = 0;
        ssize_t n = VLIBCReadFull(fd.fd, raw, sizeof(raw));
        if (n != static_cast<ssize_t>(sizeof(raw))) {
            VLOGF(LOG_ERR, "failed to read from %s(errno = %d)", device, errno);
            return -1;
        }
        if (raw[0] == 0xFF) {
            // Erased flash: the directory ends here.
            break;
        }
        gathered += VEXO_FIS_RECORD_SIZE;
        if (copy) {
            if (gathered > static_cast<uint64_t>(bufferSize)) {
                VLOGF(LOG_ERR, "not enough memory");
                return -1;
            }
            VEXO_FIS_RECORD rec;
            VEXOFisRecordDecode(raw, &rec);
            memcpy(static_cast<uint8_t *>(buffer) + static_cast<size_t>(count) * VEXO_FIS_RECORD_SIZE, &rec,
                   sizeof(rec));
        }
        if (gathered > static_cast<uint64_t>(INT32_MAX)) {
            // The byte count must fit the caller's int; a directory this
            // large is not a FIS directory.
            VLOGF(LOG_ERR, "not enough memory");
            return -1;
        }
        ++count;
    }
    *outLength = static_cast<int>(gathered);
    return count;
}

namespace {

// Issues req (erase, lock or unlock: each takes the same range record) over
// the whole partition of device. szFunc is the operation the messages name,
// szWhat the request the failure message names.
int whole_partition_request(const char *device, const char *szFunc, unsigned long req, const char *szWhat) {
    if (device == nullptr) {
        VLOGF_AS(LOG_ERR, szFunc, "parameter error");
        return -1;
    }
    VLIBCFdGuard fd;
    struct mtd_info_user info;
    int rc = mtd_open_geometry(device, O_RDWR, &fd, &info);
    if (rc == MTD_OPEN_FAIL_OPEN) {
        VLOGF_AS(LOG_ERR, szFunc, "fail to open mtd device %s, errno = %d", device, errno);
        return -1;
    }
    if (rc == MTD_OPEN_FAIL_INFO) {
        VLOGF_AS(LOG_ERR, szFunc, "Could not get MTD device info for %s, errno = %d", device, errno);
        return -1;
    }
    struct erase_info_user range;
    range.start = 0;
    range.length = info.size;
    if (ioctl(fd.fd, req, &range) < 0) {
        VLOGT(LOG_ERR, "Could not %s MTD device: %s, errno = %d\n", szWhat, device, errno);
        return -1;
    }
    return 0;
}

}  // namespace

int VEXOMTDErasePartition(const char *device) {
    return whole_partition_request(device, "VEXOMTDErasePartition", VEXO_MTD_REQ_MEMERASE, "erase");
}

int VEXOMTDILock(const char *device, int lock) {
    unsigned long req = (lock == 1) ? VEXO_MTD_REQ_MEMLOCK : VEXO_MTD_REQ_MEMUNLOCK;
    return whole_partition_request(device, "VEXOMTDILock", req, "lock/unlock");
}

int VEXOMTDUnlock(const char *device) { return VEXOMTDILock(device, 0); }

int VEXOMTDModifyPartitionSize(const char *device, uint32_t flashBase, uint32_t size) {
    if (device == nullptr) {
        VLOGF(LOG_ERR, "parameter error");
        return -1;
    }
    VLIBCFdGuard fd;
    if (mtd_open_geometry(device, O_RDWR, &fd, nullptr) != MTD_OPEN_OK) {
        VLOGF(LOG_ERR, "fail to open mtd device %s, errno = %d", device, errno);
        return -1;
    }
    uint8_t req[VEXO_MTD_PART_SIZE_REQ_SIZE];
    VLIBCPutLE32(req, flashBase);
    VLIBCPutLE32(req + 4, size);
    if (ioctl(fd.fd, VEXO_MTD_REQ_PARTITION_SIZE, req) < 0) {
        VLOGT(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

int VEXOMTDModifyFISEntry(const char *fisDevice, const VEXO_FIS_ENTRY_REQ *entry) {
    if (fisDevice == nullptr || entry == nullptr) {
        VLOGF(LOG_ERR, "parameter error");
        return -1;
    }
    VLIBCFdGuard fd;
    if (mtd_open_geometry(fisDevice, O_RDWR, &fd, nullptr) != MTD_OPEN_OK) {
        VLOGF(LOG_ERR, "fail to open mtd device %s, errno = %d", fisDevice, errno);
        return -1;
    }
    uint8_t req[VEXO_FIS_ENTRY_REQ_SIZE];
    VEXOFisEntryReqEncode(entry, req);
    // Whatever the caller put there, the driver gets a terminated name.
    req[VEXO_FIS_NAME_SIZE - 1] = 0;
    if (ioctl(fd.fd, VEXO_MTD_REQ_FIS_ENTRY, req) < 0) {
        VLOGC(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", fisDevice, errno);
        return -1;
    }
    return 0;
}
