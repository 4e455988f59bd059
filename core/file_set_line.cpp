/*
 * Replaces the line that VLIBILineFind locates for the pattern with szLine and returns 1. When
 * nothing matches it returns 0 with VLIBC_ERR_NOT_FOUND set. A file that does not exist is created
 * with the line by VLIBILineFileCreate instead.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibi_line_edit.h"

int VLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szLine, int flags) {
    VLIBC_CHECK_ARG(nullptr != szFile, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szPattern, 0, -1);
    VLIBC_CHECK_ARG(0 <= flags, flags, -1);

    VLIBCFileGuard src(fopen(szFile, "re"));
    if (nullptr == src.fp) {
        // errno is tested straight after fopen fails, before any other call can change it.
        if (ENOENT == errno) return VLIBILineFileCreate(szFile, szLine);
        VLOG(LOG_ERR, "open %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    if (0 != VLIBILineCheckTarget(fileno(src.fp), szFile)) return -1;
    int64_t at = VLIBILineFind(src.fp, szPattern, flags);
    if (at < 0) return -1;
    // A found position is always positive, so 0 can only mean no match.
    if (0 == at) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    if (0 != VLIBILineRewrite(szFile, src.fp, at, VLIBI_LINE_REPLACE, szLine)) return -1;
    return 1;
}
