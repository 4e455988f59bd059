// The hardware clock's mode, as the boot scripts read it to set the system
// clock: "UTC=true" means the clock keeps UTC, anything else local time.
#include <strings.h>

#include "vexo_time.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

int VEXOZoneIsDayLightSaving(void) {
    char szValue[16];
    int rc = VLIBCFileGetKeyValue(VEXO_CLOCK_FILE, VEXO_CLOCK_UTC_KEY, szValue, sizeof szValue, 0);
    if (rc < 0 && VLIBC_ERR_BUFFER_TOO_SMALL == VLIBCErrGet()) return 0;  // a longer word is not "true"
    if (rc < 1) return -1;
    return 0 == strcasecmp(szValue, "true") ? 1 : 0;
}
