// Partition start and size from the disk's MBR. Entries are read field by
// field, little-endian, so the result is the same on the appliance and on
// the development hosts.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "storage.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

// Byte offsets of the standard MBR layout: four 16-byte primary entries start at 0x1BE, each with
// its type at byte 4, its starting sector at byte 8 and its sector count at byte 12.
enum : uint32_t {
    MBR_SIZE = 512,
    MBR_TABLE_OFFSET = 0x1BE,
    MBR_ENTRY_SIZE = 16,
    MBR_ENTRY_TYPE = 4,
    MBR_ENTRY_START = 8,
    MBR_ENTRY_SECTORS = 12,
    MBR_PRIMARY_COUNT = 4,
};

}  // namespace

int64_t RCPartitionConfigs(int partition, const char *szDisk, uint64_t *pStart, int *pType) {
    if (nullptr == szDisk || partition < 1 || partition > static_cast<int>(MBR_PRIMARY_COUNT)) {
        return -1;
    }
    int fd = open(szDisk, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VLOG(LOG_ERR, "failed to open %s [%m]", szDisk);
        return -1;
    }
    unsigned char mbr[MBR_SIZE];
    ssize_t got;
    // The read is retried on EINTR; a short read counts as a failure below.
    do {
        got = pread(fd, mbr, sizeof(mbr), 0);
    } while (got < 0 && errno == EINTR);
    // errno is saved before close so that the log shows the read's error.
    int savedErrno = errno;
    close(fd);
    if (got != static_cast<ssize_t>(sizeof(mbr))) {
        errno = savedErrno;
        VLOG(LOG_ERR, "failed to read the MBR of %s [%m]", szDisk);
        return -1;
    }
    // 0x55 0xAA at bytes 510 and 511 is the MBR boot signature.
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) {
        VLOG(LOG_ERR, "no partition table on %s", szDisk);
        return -1;
    }
    // For partition 3 the entry is at 0x1BE + 2 * 16 = 0x1DE.
    const unsigned char *entry = mbr + MBR_TABLE_OFFSET + (partition - 1) * MBR_ENTRY_SIZE;
    int type = entry[MBR_ENTRY_TYPE];
    uint32_t sectors = VLIBCGetLE32(entry + MBR_ENTRY_SECTORS);
    // Type 0 marks an unused entry, and a count of 0 marks an empty partition.
    if (type == 0 || sectors == 0) {
        VLOG(LOG_ERR, "partition %d of %s is empty", partition, szDisk);
        return -1;
    }
    if (nullptr != pStart) {
        *pStart = VLIBCGetLE32(entry + MBR_ENTRY_START);
    }
    if (nullptr != pType) {
        *pType = type;
    }
    // The size and *pStart are both in sectors.
    return static_cast<int64_t>(sectors);
}
