// The updater: update mode (default), migration mode (-c), disk version
// check mode (-d) and help (-h).
#include <unistd.h>

#include "updt_driver.h"
#include "updt_main.h"
#include "updt_status.h"
#include "vexo_boot.h"
#include "vlibc_log.h"

int main(int argc, char **argv)
{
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
