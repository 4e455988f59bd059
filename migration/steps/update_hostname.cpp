// UpdateHostname: the host name kept in the network settings is written to
// "/etc/hostname" and applied, and syslog-ng is told to pick it up.
#include "updt_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "vlibc_rewrite.h"
#include "vlibc_error.h"
#include "vlibc_exec.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {

const char kNetworkFile[] = "/etc/sysconfig/network";

int write_name(FILE *out, void *ctx) { return fprintf(out, "%s\n", static_cast<const char *>(ctx)) < 0 ? -1 : 0; }

}  // namespace

int UpdateHostname(void) {
    char szName[128];
    if (VLIBCFileGetKeyValue(kNetworkFile, "HOSTNAME", szName, sizeof szName, 0) < 1) {
        VLOG_LIBERR("failed to get HOSTNAME from %s", kNetworkFile);
        return -1;
    }
    if (VLIBIFileRewrite("/etc/hostname", write_name, szName) != 0) {
        if (0 == errno) {
            errno = EIO;
        }
        VLOG(LOG_ERR, "failed to write /etc/hostname [%m]");
        return -1;
    }
    // The name is an argument of its own, never shell text; a name that
    // starts with '-' would be read as an option of hostname (for instance
    // -F, set the name from a file) and is refused.
    int rc = -1;
    if ('-' == szName[0]) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
    } else {
        rc = VLIBCExec("/bin/hostname", szName);
        if (rc > 0) {
            VLIBC_SET_ERR(VLIBC_ERR_CHILD);
        }
    }
    if (rc != 0) {
        VLOG_LIBERR("failed to exec /bin/hostname %s", szName);
        return -1;
    }
    if (0 == access("/sbin/initctl", X_OK) && 0 == access("/usr/sbin/syslog-ng", X_OK)) {
        VLIBCExec("/sbin/initctl", "reload", "syslog-ng");
    }
    return 0;
}
