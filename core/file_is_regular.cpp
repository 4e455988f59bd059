/*
 * Returns 1 only when the path exists, links followed, and is a regular file.
 */
#include <sys/stat.h>

#include "vlibc_lines.h"

int VLIBCFileIsRegular(const char *szPath) {
    struct stat st;
    return (nullptr != szPath && 0 == stat(szPath, &st) && S_ISREG(st.st_mode)) ? 1 : 0;
}
