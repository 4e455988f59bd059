// UpdateApacheAltPortConf: the alternate-port site files inherit the main
// server's rewrite rules: a line "RewriteOptions Inherit" follows every
// "RewriteEngine on". busybox find and sed do the edit, started with an
// argument vector. The sed script adds the line only where it is not there
// yet, so a second run (the boot scripts may pass the same old version file
// again) leaves the files as they are.
#include <initializer_list>

#include "updt_config.h"
#include "vlibc_exec.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

namespace {
#define SITES_AVAILABLE "/usr/vexo/etc/sites-available"
#define SITES_ENABLED "/usr/vexo/etc/sites-enabled"
// Adds the line after "RewriteEngine on" unless the next line already is it.
constexpr char kInheritSed[] =
    "/RewriteEngine on/{$!N;/\\nRewriteOptions Inherit/!s/RewriteEngine on/RewriteEngine on\\nRewriteOptions "
    "Inherit/;}";
}  // namespace

int UpdateApacheAltPortConf(void) {
    bool blAvailable = 1 == VLIBCFileCheckDir(SITES_AVAILABLE);
    bool blEnabled = 1 == VLIBCFileCheckDir(SITES_ENABLED);
    if (!blAvailable && !blEnabled) {
        return 0;
    }
    // Only the directories that exist: find would fail over a missing one
    // after having edited the other.
    const char *argv[16];
    int n = 0;
    argv[n++] = "/bin/busybox";
    argv[n++] = "find";
    if (blAvailable) {
        argv[n++] = SITES_AVAILABLE;
    }
    if (blEnabled) {
        argv[n++] = SITES_ENABLED;
    }
    for (const char *a : {"-type", "f", "-name", "*.alt_port*", "-exec", "sed", "-i", kInheritSed, "{}", ";"}) {
        argv[n++] = a;
    }
    argv[n] = nullptr;
    if (0 != VLIBCExecv(argv[0], const_cast<char *const *>(argv), 1)) {
        VLOG(LOG_ERR, "Fail to UpdateApacheAltPortConf");
    }
    return 0;
}
