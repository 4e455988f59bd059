// The boot-media kind: appliances whose kernel loads its drivers from a disk
// boot partition say so through "/proc/sys/kernel/vexo_dyn_module".
#include <cstdio>
#include <cstdlib>

#include "vexo_boot.h"
#include "vlibc_log.h"

namespace {
const char kModule[] = "manutil_is_usb_boot";
enum : int { IS_USB_BOOT_LINE_SIZE = 64 };
}  // namespace

int VEXOIsUSBBoot(void) {
    FILE *fp = fopen(VEXO_DYN_MODULE_FILE, "re");
    if (fp == nullptr) {
        VLOGF_AS(LOG_ERR, kModule, "failed to open %s", VEXO_DYN_MODULE_FILE);
        return 0;
    }
    char szLine[IS_USB_BOOT_LINE_SIZE];
    char *got = fgets(szLine, sizeof(szLine), fp);
    (void)fclose(fp);  // opened for reading: nothing to lose
    char *end = nullptr;
    long value = 0;
    if (got != nullptr) {
        value = strtol(szLine, &end, 10);
    }
    if (got == nullptr || end == szLine) {
        VLOG(LOG_ERR, "fgets failed for SZF_SYS_HAS_DYN_MODULE");
        return 0;
    }
    return value != 0 ? 1 : 0;
}
