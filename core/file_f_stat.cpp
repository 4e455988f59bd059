/*
 * Fills a file status for an open descriptor through the shared filler, using an empty path with
 * AT_EMPTY_PATH.
 */
#include <fcntl.h>

#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibi_file_stat.h"

int VLIBCFileFStat(int fd, int flags, VLIBC_FILE_STAT *pSt) {
    VLIBC_CHECK_ARG(0 <= fd, fd, -1);
    VLIBC_CHECK_ARG(NULL != pSt, 0, -1);
    // VEXOST_IS_CASELESS is refused as a bad argument.
    VLIBC_CHECK_ARG(!(flags & VEXOST_IS_CASELESS), flags, -1);
    return VLIBIFileStatFill(fd, "", AT_EMPTY_PATH, flags, pSt);
}
