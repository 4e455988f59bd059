/*
 * Appends each line of a file, with its newline kept, as one item of the caller's list.
 */
#include <cerrno>
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_line_edit.h"

int VLIBCFileReadLines(const char *szFile, VLIBC_SZLIST **ppList) {
    VLIBC_CHECK_ARG(nullptr != szFile, 0, -1);
    VLIBC_CHECK_ARG(nullptr != ppList && nullptr != *ppList, 0, -1);

    VLIBCFileGuard src(fopen(szFile, "re"));
    if (nullptr == src.fp) {
        VLOG(LOG_ERR, "open %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    // A line longer than the buffer arrives in pieces, each its own item.
    char buf[VLIBC_READ_LINE_BUF];
    while (nullptr != fgets(buf, sizeof buf, src.fp)) {
        // A failed push returns at once, and this code leaves the items already pushed in the
        // list.
        if (VLIBCSzListPush(ppList, buf) < 0) return -1;
    }
    // fgets returns null both at end of file and on error, so the read has failed only when the
    // end-of-file flag is unset.
    if (0 == feof(src.fp)) {
        VLOG(LOG_ERR, "read %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    return 0;
}
