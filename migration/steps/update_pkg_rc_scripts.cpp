// Installed packages are started by the package manager now; their old
// start scripts in the local rc directory would start them a second time.
#include <cstdio>
#include <cstring>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_config.h"
#include "vlibc_log.h"

namespace {
constexpr const char *kRcDir = "/usr/local/etc/rc.d";
constexpr const char *kPackagesDir = "/var/packages";
constexpr size_t kPathBuf = 4096;
}

int UpdatePkgRcScripts(void) {
    char szPattern[kPathBuf];
    (void)snprintf(szPattern, sizeof szPattern, "%s/*.sh", kRcDir);
    glob_t g;
    memset(&g, 0, sizeof g);
    if (0 != glob(szPattern, GLOB_ERR, nullptr, &g) || 0 == g.gl_pathc) {
        // Nothing to look at is reported as a failure; the runner logs it.
        globfree(&g);
        return -1;
    }
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        const char *szScript = g.gl_pathv[i];
        const char *slash = strrchr(szScript, '/');
        const char *szName = nullptr != slash ? slash + 1 : szScript;
        char szPkg[kPathBuf];
        int n = snprintf(szPkg, sizeof szPkg, "%s/%s", kPackagesDir, szName);
        if (n < 0 || static_cast<size_t>(n) >= sizeof szPkg) {
            continue;  // no package can have a name that long
        }
        if (n > 3) {
            szPkg[n - 3] = '\0';
        }
        struct stat st;
        if (0 == lstat(szPkg, &st)) {
            unlink(szScript);
        }
    }
    globfree(&g);
    return 0;
}
