// The process-wide table of named locks behind VLIBCFileLock and
// VLIBCFileUnlock.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vlibc_file.h"

// Directory of the lock files.
#define VLIBI_LOCK_DIR "/tmp/lock/"
#define VLIBI_LOCK_DIR_NAME "/tmp/lock"

// One named lock: free (no stream, count 0) or held by this process (open
// stream, number of nested holds, flock mode of the first hold).
struct VLIBI_FILE_LOCK {
    FILE *fp;
    const char *szPath;
    uint32_t bit;
    int32_t refCount;
    uint32_t mode;
};

// The 28 entries in the fixed order in which locks are taken.
extern VLIBI_FILE_LOCK gVlibiFileLockTable[VLIBC_LOCK_TABLE_SIZE];

// For a freshly forked child that must not keep its parent's locks: closes
// every held lock file without unlocking (the flock belongs to the open file
// description shared with the parent, so LOCK_UN here would release the
// parent's lock too) and clears the table.
void VLIBIFileLockForgetAll(void);
