// The least of the storage administration library that the updater needs:
// the system root device, mount table queries, the internal disk's MBR
// partitions, volume path kinds and free room.
#pragma once

#include <cstddef>
#include <cstdint>

struct VLIBC_SZLIST;

// System root partition: the RAID device on models that support RAID, the
// first partition of the first disk otherwise.
#define STORAGE_ROOT_DEV_RAID "/dev/md0"
#define STORAGE_ROOT_DEV_DISK "/dev/sda1"
// The mount table the queries read.
#define STORAGE_MOUNT_TABLE "/proc/mounts"

// Writes the system root device path into szDev (cbDev bytes).
// Returns 0; -1 for a null buffer or one too small (szDev then empty).
int VEXOSysRootDevGet(char *szDev, size_t cbDev);

// File-system information of the mount point szPath: the number of file
// systems mounted exactly there (mount-table order) and, when there is at
// least one and szDev is given, the device name of the first into szDev.
// Returns that count (0 when nothing is mounted there); -1 for a null path,
// a mount table that cannot be read, or a device name that does not fit.
int VEXOFSInfoGet(const char *szPath, char *szDev, size_t cbDev);

// Appends to *ppList the mount points of mounted file systems whose path
// starts with szPrefix, in mount-table order; with blReadWriteOnly only those
// mounted read-write. Returns the number appended; -1 for null arguments, a
// mount table that cannot be read or a list that cannot grow (the last-error
// record holds the code).
int VEXOFSPathEnum(const char *szPrefix, int blReadWriteOnly, VLIBC_SZLIST **ppList);

// Kinds of volume paths.
enum STORAGE_VOLUME_KIND : int32_t {
    STORAGE_VOLUME_INTERNAL = 0,  // "/volume<number>"
    STORAGE_VOLUME_USB = 1,       // "/volumeUSB..."
    STORAGE_VOLUME_SATA = 2,      // "/volumeSATA..."
    STORAGE_VOLUME_X = 3,         // "/volumeX..."
    STORAGE_VOLUME_OTHER = 4,     // anything that does not parse
};

// Tells the kind of the volume path szPath; for an internal volume stores its
// number in *pNumber when given. Returns the kind (STORAGE_VOLUME_OTHER for a
// null or unparsable path).
STORAGE_VOLUME_KIND VEXOVolumePathParse(const char *szPath, int32_t *pNumber);

// Bytes available to unprivileged users on the file system holding szPath
// (available blocks x fragment size); 0 when it cannot be found.
uint64_t VEXOVolumeAvailSizeGet(const char *szPath);

// Partition number (1 to 4) of the disk szDisk, read from its MBR: returns
// the partition's size in 512-byte sectors and stores its start sector in
// *pStart and its type byte in *pType (either may be null). Returns -1 for a
// bad argument, a disk that cannot be opened or read, a missing MBR
// signature or an empty entry.
int64_t RCPartitionConfigs(int partition, const char *szDisk, uint64_t *pStart, int *pType);
