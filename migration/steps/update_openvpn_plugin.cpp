// UpdateOpenvpnPlugin: every VPN client file gets the down-root plugin, so
// the client's ip-down script still runs with root rights after openvpn has
// dropped them. The client list files ("ovpn_*.conf") hold it as a key, the
// openvpn configurations ("client_o*") as a plugin line.
#include "updt_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "vlibc_file.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

namespace {

const char kVpnDir[] = "/usr/vexo/etc/vexovpnclient/openvpn";
const char kPluginValue[] = "/lib/openvpn/openvpn-down-root.so /usr/vexo/etc.defaults/vexovpnclient/scripts/ip-down";
const char kPluginLine[] =
    "plugin /lib/openvpn/openvpn-down-root.so /usr/vexo/etc.defaults/vexovpnclient/scripts/ip-down";
enum : size_t { kPathSize = 100 };

bool starts_with(const char *sz, const char *szPrefix) { return 0 == strncmp(sz, szPrefix, strlen(szPrefix)); }

bool ends_with(const char *sz, const char *szSuffix) {
    size_t n = strlen(sz);
    size_t m = strlen(szSuffix);
    return n >= m && 0 == strcmp(sz + n - m, szSuffix);
}

}  // namespace

int UpdateOpenvpnPlugin(void) {
    DIR *pDir = opendir(kVpnDir);
    if (nullptr == pDir) {
        VLOG(LOG_ERR, "Fail to open folder (%s) (%m)", kVpnDir);
        return 0;
    }
    // opendir gives no close-on-exec: set it so the helpers the edits start
    // do not inherit the directory.
    fcntl(dirfd(pDir), F_SETFD, FD_CLOEXEC);
    struct dirent *pEnt;
    while (nullptr != (pEnt = readdir(pDir))) {
        const char *szName = pEnt->d_name;
        bool blList = starts_with(szName, "ovpn_") && ends_with(szName, ".conf");
        bool blClient = !blList && starts_with(szName, "client_o");
        if (!blList && !blClient) {
            continue;
        }
        // A link is not a client file: editing through it would rewrite a
        // file elsewhere.
        struct stat st;
        if (fstatat(dirfd(pDir), szName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        char szPath[kPathSize];
        int n = snprintf(szPath, sizeof szPath, "%s/%s", kVpnDir, szName);
        if (n < 0 || static_cast<size_t>(n) >= sizeof szPath) {
            // Cut short, the path would name another file (ovpn_1.conf.bak
            // cut to ovpn_1.conf): the file is skipped.
            VLOG(LOG_ERR, "Skip file %s/%s: path too long", kVpnDir, szName);
            continue;
        }
        if (blList) {
            if (VLIBCFileSetKeyValue(szPath, "plugin", kPluginValue, "%s=%s\n") < 0) {
                VLOG(LOG_ERR, "Failed to Set key %s to file %s.", "plugin", szPath);
            }
        } else if (VLIBCFileSetLine(szPath, "plugin", kPluginLine, 0) < 0) {
            VLOG(LOG_ERR, "Failed to Set line to file %s.", szPath);
        }
    }
    closedir(pDir);
    return 0;
}
