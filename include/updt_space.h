// Room checks of an update: the system partition, the data volumes, the
// target volume of the staging and the system migration image copies.
#pragma once

#include <cstdint>

#include "updt_version.h"

enum : uint32_t {
    UPDT_SPACE_RESERVE_KB = 10240,         // added to every unpacked size
    UPDT_PACKAGE_SPACE_FACTOR = 2,         // add-on packages need twice their size
    UPDT_RESIZE_PART3_START = 1333331,     // partition 3 must start above this
    UPDT_RESIZE_PART1_SMALL = 273042,      // growable sizes of partition 1, sectors
    UPDT_RESIZE_PART1_LARGE = 530082,
    UPDT_RESIZED_CAPACITY_KB = 361431,     // capacity of a growable system partition
};

// The internal disk and the RAID system device the checks read.
#define UPDT_INTERNAL_DISK "/dev/hda"
#define UPDT_RAID_SYSTEM_DEV "/dev/md0"

// 1 when the system partition can hold extractKB + 10240 KB, 0 otherwise
// (also when its size cannot be found).
int UPDTCheckSystemPartitionSize(int64_t extractKB);

// 1 when partition 1 of the internal disk (part1Sectors long) can grow: its
// size is one of the two known ones and partition 3 starts above 1333331.
int UPDTIsSystemPartitionResizeable(int64_t part1Sectors);

// 0 when a read-write internal volume has more than twice packageExtractKB
// available, or when only external volumes (or none) are mounted; -1
// otherwise ("extramsg" set when an internal volume lacked room).
int CheckPackageSize(int64_t packageExtractKB);

// The staging choice: 1 when gszUpgradeVolume has room to unpack the three
// extract sizes of pPatch plus 10240 KB, 0 when the archive must be moved.
int UPDTCheckStagingSpace(const PATCH_VERSION_INFO *pPatch);

// The system migration image estimate on the root partition mounted at
// "/tmpRoot", for the nFiles files of szFiles (64-byte slots). Returns 0 when
// the backup may go ahead (a shortage is only logged), -1 when the file
// system of "/tmpRoot" cannot be examined.
int UPDTCheckImageBackupSpace(const char (*szFiles)[64], int nFiles);
