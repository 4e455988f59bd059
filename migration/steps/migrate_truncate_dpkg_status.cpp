// Every boot before the network starts: the package manager's status file
// describes the firmware image, not the packages, and is rebuilt empty.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_config.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {
constexpr const char *kDpkgStatus = "/var/lib/dpkg/status";
}

int MigrateTruncateDpkgStatus(void) {
    // Never through a link planted at the name, never waiting on a FIFO, and
    // only a regular file with one name is cut (a second name would empty
    // whatever file it shares).
    int fd = VLIBCFileOpenChecked(AT_FDCWD, kDpkgStatus, O_WRONLY | O_CREAT | O_TRUNC, 0644, S_IFREG,
                                  VLIBC_OPEN_SINGLE_LINK, nullptr);
    if (fd < 0) {
        VLOG(LOG_ERR, "Failed to truncate the file [%s] [%m]", kDpkgStatus);
        return -1;
    }
    close(fd);
    return 0;
}
