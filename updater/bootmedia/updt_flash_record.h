// The recovery record of a flash update: what an update that is "in flight"
// is doing to the flash, kept beside the backup it needs, so that the next
// run can put the old partitions back after a power cut or a failed
// rollback (see updt_flash_record.cpp).
#pragma once

#include <cstdint>

#include "updt_patch.h"
#include "vexo_mtd.h"

enum : uint32_t {
    UPDT_RECORD_MAX_SNAPSHOT = 512,  // FIS records: one erase block of 128 KiB holds no more
};

// Name of the record inside the backup directory.
#define UPDT_FLASH_RECORD_FILE "inflight.rec"

// One partition the update writes: its new place, size and data length, and
// whether it has been written and read back.
struct UPDT_FLASH_TARGET {
    char name[VEXO_FIS_NAME_SIZE];  // NUL-terminated, at most 15 characters
    uint32_t start;
    uint32_t size;
    uint32_t datalen;
    uint32_t finished;  // 0 or 1
};

struct UPDT_FLASH_RECORD {
    uint32_t eraseSize;
    uint32_t nSnapshot;
    VEXO_FIS_RECORD snapshot[UPDT_RECORD_MAX_SNAPSHOT];  // the FIS directory before the update
    uint32_t nTarget;
    UPDT_FLASH_TARGET target[UPDT_PATCHINFO_MAX];
};

// Fills *rec from the FIS snapshot and the plan records with fneedupdate 1
// (none finished). Returns 0, or -1 (logged) when they do not fit.
int UPDTFlashRecordBuild(UPDT_FLASH_RECORD *rec, const VEXO_FIS_RECORD *entries, int count);

// Writes *rec as the record in the directory dirFd, in flight, and makes it
// durable (file and directory synced): a new record is created exclusively
// (0600, never through a link), a changed one replaces the old through a
// temporary file renamed over it. Returns 0 or -1 (logged).
int UPDTFlashRecordWrite(int dirFd, const UPDT_FLASH_RECORD *rec);

// Reads the record of the directory dirFd into *rec, checked on its
// descriptor (root's regular file, one name, mode 0600) and field by field.
// Returns 1 with *rec; 0 when there is none; -1 (logged) when there is one
// that cannot be used.
int UPDTFlashRecordRead(int dirFd, UPDT_FLASH_RECORD *rec);

// Removes the record of the directory dirFd and syncs the directory.
// Returns 0 (also when there was none) or -1 (logged).
int UPDTFlashRecordRemove(int dirFd);

// fsync of fd, again after EINTR. Returns 0 or -1 (errno).
int UPDTFlashSync(int fd);

// Index of the snapshot record named szName (case-insensitive), -1 if none.
int UPDTFlashRecordFind(const UPDT_FLASH_RECORD *rec, const char *szName);
