/*
 * Tells whether an absolute path names a directory, returning 1 or 0.
 */
#include <sys/stat.h>

#include "vlibc_lines.h"
#include "vlibc_log.h"

int VLIBCFileCheckDir(const char *szPath) {
    // A null, relative or bare "/" path is refused with 0, not -1.
    if (nullptr == szPath || '/' != szPath[0] || '\0' == szPath[1]) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        VLOG(LOG_ERR, "Parameters error. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(), VLIBCErrGetFile(),
             (int)VLIBCErrGetLine());
        return 0;
    }
    struct stat st;
    // stat follows links, so a link to a directory counts as one.
    return (0 == stat(szPath, &st) && S_ISDIR(st.st_mode)) ? 1 : 0;
}
