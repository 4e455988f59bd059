/*
 * Reads a file line by line and stores each key/value pair it finds in the caller's hash, skipping
 * lines that begin with ';' or '#'. One list is reused for every line's split. The result is the
 * hash's whole record count, including entries the caller already had, or -1.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_string.h"
#include "vlibc_strlist.h"
#include "vlibi_line_edit.h"

int VLIBCFileGetPair(const char *szFile, VLIBC_SZHASH **ppHash) {
    VLIBC_CHECK_ARG(nullptr != szFile, 0, -1);
    VLIBC_CHECK_ARG(nullptr != ppHash && nullptr != *ppHash, 0, -1);

    VLIBCFileGuard src(fopen(szFile, "re"));
    if (nullptr == src.fp) {
        VLOG(LOG_ERR, "open %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBCSzListGuard pair(VLIBCSzListAlloc(0));
    if (nullptr == pair.p) return -1;

    VLIBCLineBuf buf;
    int rc = 0;
    while (buf.read(src.fp) >= 0) {
        char *line = buf.p;
        if (';' == line[0] || '#' == line[0]) continue;
        VLIBCSzListEmpty(pair.p);
        // Lines without "=" or without a key are simply not pairs; any other
        // failure to split is a failure of the whole read.
        if (0 != VLIBCStrSepPair(line, &pair.p)) {
            if (VLIBC_ERR_BAD_ARGUMENT == VLIBCErrGet()) continue;
            rc = -1;
            break;
        }
        // A split with fewer than two items has no value to store, so the line is passed over.
        if (pair.p->nItem < 2) continue;
        if (VLIBCSzHashSetValue(ppHash, VLIBCSzListGet(pair.p, 0), VLIBCSzListGet(pair.p, 1)) < 0) {
            rc = -1;
            break;
        }
    }
    // The loop ends both at end of file and on a read error. feof tells the two apart, and it is
    // consulted only when no earlier failure has set rc.
    if (0 == rc && 0 == feof(src.fp)) {
        VLOG(LOG_ERR, "read %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        rc = -1;
    }
    return (0 == rc) ? (*ppHash)->nRecords : -1;
}
