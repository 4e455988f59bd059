// The migration runner: visits a step table in its own order (not sorted by
// build number) and runs every entry that applies to the stage and to the
// firmware being upgraded from.
#include "updt_config.h"
#include "vlibc_log.h"

int ConfigUpdateRun(int32_t buildNumber, int32_t event, const CONFIG_UPDATE_ENTRY *pTable) {
    if (nullptr == pTable) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    UPDTStepRecordSetBuild(buildNumber);
    int result = 0;
    for (const CONFIG_UPDATE_ENTRY *p = pTable; nullptr != p->pfnStep; ++p) {
        if (p->event != event && event != CONFIG_EVENT_ALL) {
            continue;
        }
        if (p->buildNumber == 0) {
            if (p->pfnStep() < 0) {
                VLOG(LOG_ERR, "failed to update config for version: %d", buildNumber);
                result = -1;
            }
            continue;
        }
        // Unsigned on purpose: the entry runs when it was written for the
        // build being upgraded from or any later one, equality included.
        if (p->buildNumber < static_cast<uint32_t>(buildNumber)) {
            continue;
        }
        VLOG(LOG_ERR, "update config for version: %d", (int)p->buildNumber);
        if (p->pfnStep() < 0) {
            VLOG(LOG_ERR, "failed to exec %d", (int)p->buildNumber);
            result = -1;
        }
    }
    UPDTStepRecordSetBuild(0);
    return result;
}
