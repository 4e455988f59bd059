// Every boot before the network starts: the package manager's status file
// describes the firmware image, not the packages, and is rebuilt empty.
#include <fcntl.h>
#include <unistd.h>

#include "updt_config.h"
#include "vlibc_log.h"

namespace {
constexpr const char *kDpkgStatus = "/var/lib/dpkg/status";
}

int MigrateTruncateDpkgStatus(void) {
    int fd = open(kDpkgStatus, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        VLOG(LOG_ERR, "Failed to truncate the file [%s] [%m]", kDpkgStatus);
        return -1;
    }
    close(fd);
    return 0;
}
