/*
 * Releases the locks named by lockBits in gVlibiFileLockTable. An entry held more than once only
 * loses a reference; the last release unlocks, closes and clears it.
 */
#include <sys/file.h>

#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibi_file_lock.h"

int VLIBCFileUnlock(uint32_t lockBits) {
    int rc = 0;
    for (VLIBI_FILE_LOCK &e : gVlibiFileLockTable) {
        if (0 == (lockBits & e.bit) || nullptr == e.fp) continue;
        if (e.refCount > 1) {
            --e.refCount;
            continue;
        }
        if (0 != flock(fileno(e.fp), LOCK_UN)) {
            VLIBC_SET_ERR(VLIBC_ERR_UNLOCK);
            rc = -1;
        }
        if (0 != fclose(e.fp)) rc = -1;
        e.fp = nullptr;
        e.refCount = 0;
        e.mode = 0;
    }
    return rc;
}
