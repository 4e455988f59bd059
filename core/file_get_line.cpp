/*
 * Finds a line of a file that matches a pattern and copies it, without its newline, into the
 * caller's buffer. The first match wins unless VLIBC_LINE_MATCH_LAST is set, when reading goes on
 * and the last match is kept. Returns the bytes copied including the terminator, 0 when nothing
 * matches, or -1.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibi_line_edit.h"
#include "vlibi_line_match.h"

int VLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags) {
    VLIBC_CHECK_ARG(nullptr != szFile, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szPattern, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    VLIBC_CHECK_ARG(0 <= flags, flags, -1);

    VLIBCFileGuard src(fopen(szFile, "re"));
    if (nullptr == src.fp) {
        VLOG(LOG_ERR, "open %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBCLineBuf buf;
    size_t needed = 0;
    ssize_t n;
    bool stopped = false;
    errno = 0;
    bool noMem = false;
    while ((n = buf.read(src.fp)) >= 0) {
        char *line = buf.p;
        int m = VLIBILineMatch(line, szPattern, flags);
        if (m < 0) {
            noMem = true;
            break;
        }
        if (0 == m) continue;
        // Cleared on each match, so a later match that does not fit leaves the buffer empty rather
        // than holding an earlier line.
        memset(szBuf, 0, static_cast<size_t>(cbBuf));
        if (n > 0 && '\n' == line[n - 1]) line[--n] = '\0';
        // needed counts the terminator: "abc\n" gives n 3 and needed 4, so cbBuf 4 is enough.
        needed = static_cast<size_t>(n) + 1;
        if (needed <= static_cast<size_t>(cbBuf)) memcpy(szBuf, line, needed);
        if (0 == (flags & VLIBC_LINE_MATCH_LAST)) {
            stopped = true;
            break;
        }
    }
    // Leaving the loop without a break means end of file or a read error, and feof tells them
    // apart.
    bool readError = !stopped && !noMem && 0 == feof(src.fp);
    if (noMem) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (readError) {
        VLOG(LOG_ERR, "read %s failed", szFile);
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    // Only the last match's size decides: a too-long final match fails even when an earlier one
    // fit.
    if (needed > static_cast<size_t>(cbBuf)) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (0 == needed) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    return static_cast<int>(needed);
}
