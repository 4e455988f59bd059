// Applies the configured time zone again, so that the zone files, the TZ
// string, the clock settings and the kernel's zone match what the new
// firmware ships (zones it dropped are mapped to a zone it keeps).
#include <cstdlib>

#include "updt_config.h"
#include "vexo_time.h"
#include "vlibc_log.h"

namespace {
constexpr size_t kZoneBuf = 256;
}

int UpdateTimeZone(void) {
    char szZone[kZoneBuf];
    char *pszZone = szZone;
    char *pszAlloc = nullptr;
    size_t cbNeeded = 0;
    if (0 != time_zone_get(szZone, sizeof szZone, &cbNeeded)) {
        if (VLIBC_ERR_BUFFER_TOO_SMALL != VLIBCErrGet() || 0 == cbNeeded ||
            nullptr == (pszAlloc = static_cast<char *>(malloc(cbNeeded))) ||
            0 != time_zone_get(pszAlloc, cbNeeded, nullptr)) {
            VLOG(LOG_ERR, "get timezone failed");
            free(pszAlloc);
            return -1;
        }
        pszZone = pszAlloc;
    }
    VLOGT(LOG_WARNING, "update zoneinfo: %s", pszZone);
    int blUtc = VEXOZoneIsDayLightSaving();
    if (blUtc < 0) blUtc = 0;
    int rc = 0;
    if (0 != VEXOZoneSet(pszZone, blUtc)) {
        VLOG(LOG_ERR, "set timezone failed");
        rc = -1;
    }
    free(pszAlloc);
    return rc;
}
