/*
 * Checks the arguments and calls VLIBILineMatch. Any failure returns 0, the same as a non-match,
 * and a negative result counts as out of memory.
 */
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibi_line_match.h"

int VLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags) {
    VLIBC_CHECK_ARG(nullptr != szLine, 0, 0);
    VLIBC_CHECK_ARG(nullptr != szPattern, 0, 0);
    VLIBC_CHECK_ARG(0 <= flags, flags, 0);
    int ret = VLIBILineMatch(szLine, szPattern, flags);
    if (ret < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return 0;
    }
    return ret;
}
