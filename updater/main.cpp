// The updater: update mode (default), migration mode (-c), disk version
// check mode (-d) and help (-h).
#include <csignal>
#include <unistd.h>

#include "updt_driver.h"
#include "updt_main.h"
#include "updt_status.h"
#include "vexo_boot.h"
#include "vlibc_log.h"

namespace {

// A caller that ran us with SIGCHLD ignored (the disposition survives exec)
// would have the kernel reap every child at once: each wait would fail as
// if no shell had started, in this process and in the shells it starts.
// Every runner here waits for its children, so the default action comes
// back before the first one runs.
void restore_child_signal(void)
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    restore_child_signal();
    int blUsbBoot = VEXOIsUSBBoot();
    VLOG(LOG_ERR, "Start of the updater...");
    UPDTSetProgress(UPDT_STAGE_ANALYSIS, 0);
    UPDTLogTrim();
    UPDTLog("Start of the update...");

    UPDT_OPTIONS opt = {};
    if (UPDTParseOptions(argc, argv, &opt) != 0) {
        return 255;  // -1 as a process exit status
    }
    if (opt.blHelp) {
        return 0;
    }
    gIsNetworkInstall = access(UPDT_INITRD, F_OK) != 0 ? 1 : 0;

    int status;
    if (opt.blDiskCheck) {
        status = UPDTRunDiskCheck();
    } else if (opt.blMigration) {
        status = UPDTRunMigration(&opt);
    } else {
        status = UPDTRunUpdate(&opt, argc > 0 ? argv[0] : nullptr, blUsbBoot);
    }
    // -1 leaves the process as 255, like every other status modulo 256.
    return status & 0xFF;
}
