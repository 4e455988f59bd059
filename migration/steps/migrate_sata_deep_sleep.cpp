// Every boot before the services start: models without SATA deep sleep must
// not carry its settings in the live file (the UI would offer them).
#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

int MigrateSataDeepSleep(void) {
    char szValue[8];
    // Only a factory file that was read and lacks the key says "unsupported";
    // a read error says nothing.
    if (0 != VLIBCFileGetKeyValue(VLIBC_INFO_DEFAULT_FILE, "sata_deep_sleep_en", szValue, sizeof szValue, 0)) {
        return 0;
    }
    if (VLIBCFileRemoveKey(VLIBC_INFO_FILE, "sata_deep_sleep_en") < 0) {
        VLOG(LOG_ERR, "Failed to VLIBCFiIleRemoveKey: %s", "sata_deep_sleep_en");
    }
    if (VLIBCFileRemoveKey(VLIBC_INFO_FILE, "satadeepsleeptimer") < 0) {
        VLOG(LOG_ERR, "Failed to VLIBCFileRemoveKey: %s", "satadeepsleeptimer");
    }
    return 0;
}
