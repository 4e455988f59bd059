#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_lines.h"
#include "vlibc_log.h"

int VLIBCFileTouch(const char *szPath) {
    if (nullptr == szPath) {
        VLOG(LOG_ERR, "Bad parameters");
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    struct stat st;
    if (0 == stat(szPath, &st) && S_ISREG(st.st_mode)) return 0;
    // No O_TRUNC: a file that appears between the check and the open keeps
    // its content and its times stay as they were.
    int fd = open(szPath, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        VLOG(LOG_ERR, "file exist: %s, errno=%m", szPath);
        return -1;
    }
    close(fd);
    return 0;
}
