// UpdateIpsecPath: the IPsec program moves to /usr/sbin and its libraries
// and helpers under "/usr/vexo/ipsec". Each move happens only while its
// destination is missing; otherwise the old copy is removed, so running the
// step again changes nothing.
#include "updt_config.h"

#include <cstdio>

#include "vlibc_exec.h"
#include "vlibc_lines.h"

namespace {

// The paths are the system's own, so the command lines are fixed text.
void run_shell(const char *szCmd) { VLIBCExec("/bin/sh", "-c", szCmd); }

void remove_path(const char *szPath) {
    char szCmd[512];
    if (snprintf(szCmd, sizeof szCmd, "/bin/rm -rf %s", szPath) < static_cast<int>(sizeof szCmd)) {
        run_shell(szCmd);
    }
}

void move_path(const char *szFrom, const char *szTo) {
    char szCmd[512];
    if (snprintf(szCmd, sizeof szCmd, "/bin/mv %s %s", szFrom, szTo) < static_cast<int>(sizeof szCmd)) {
        run_shell(szCmd);
    }
}

void move_dir(const char *szFrom, const char *szTo) {
    if (1 == VLIBCFileCheckDir(szTo)) {
        remove_path(szFrom);
    } else if (1 == VLIBCFileCheckDir(szFrom)) {
        move_path(szFrom, szTo);
    }
}

}  // namespace

int UpdateIpsecPath(void) {
    if (1 == VLIBCFileIsRegular("/usr/sbin/ipsec")) {
        remove_path("/usr/local/sbin/ipsec");
    } else if (1 == VLIBCFileIsRegular("/usr/local/sbin/ipsec")) {
        move_path("/usr/local/sbin/ipsec", "/usr/sbin/ipsec");
    }
    if (1 != VLIBCFileCheckDir("/usr/vexo/ipsec")) {
        char szCmd[512];
        (void)snprintf(szCmd, sizeof szCmd, "/bin/mkdir -p %s", "/usr/vexo/ipsec");
        run_shell(szCmd);
    }
    move_dir("/usr/local/lib/ipsec", "/usr/vexo/ipsec/lib");
    move_dir("/usr/local/libexec/ipsec", "/usr/vexo/ipsec/libexec");
    return 0;
}
