/*
 * Fills a file status relative to the current directory without following a final symbolic link.
 * The caseless flag is refused.
 */
#include <fcntl.h>

#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibi_file_stat.h"

int VLIBCFileLStat(const char *szFilePath, int flags, VLIBC_FILE_STAT *pSt) {
    VLIBC_CHECK_ARG(((void *)0) != szFilePath, 0, -1);
    VLIBC_CHECK_ARG(NULL != pSt, 0, -1);
    VLIBC_CHECK_ARG(!(flags & VEXOST_IS_CASELESS), flags, -1);
    return VLIBIFileStatFill(AT_FDCWD, szFilePath, AT_SYMLINK_NOFOLLOW, flags, pSt);
}
