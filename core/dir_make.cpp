#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_io.h"
#include "vlibc_log.h"

int VLIBCDirMake(int dirFd, const char *szName, mode_t mode) {
    if (nullptr == szName || '\0' == szName[0]) {
        errno = EINVAL;
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 != mkdirat(dirFd, szName, mode)) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    // Between mkdir and open the name can be swapped by whoever may write
    // the parent; the owner check on the descriptor catches that.
    return VLIBCFileOpenChecked(dirFd, szName, O_RDONLY, 0, S_IFDIR, VLIBC_OPEN_OWNED, nullptr);
}
