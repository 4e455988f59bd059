// Reading the pre-upgrade version for a migration run.
#include <cstring>

#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {

struct EVENT_NAME {
    const char *szName;
    int32_t event;
};

// Compared in this order, exactly and case-sensitively.
const EVENT_NAME kEventNames[] = {
    {CONFIG_EVENT_NAME_BEFORE_SERVICE_START, CONFIG_EVENT_BEFORE_SERVICE_START},
    {CONFIG_EVENT_NAME_BEFORE_NETWORK_START, CONFIG_EVENT_BEFORE_NETWORK_START},
    {CONFIG_EVENT_NAME_BEFORE_SPACE_ASSEMBLE, CONFIG_EVENT_BEFORE_SPACE_ASSEMBLE},
    {CONFIG_EVENT_NAME_BEFORE_DERUV_START, CONFIG_EVENT_BEFORE_DERUV_START},
    {CONFIG_EVENT_NAME_ALL, CONFIG_EVENT_ALL},
};

// Leading decimal digits as a 32-bit number; stops at the first other
// character. A value past the 32-bit range is no build number anyone wrote:
// it counts as 0 (invalid) rather than wrapping into some other build.
int32_t leading_decimal(const char *sz)
{
    int64_t value = 0;
    for (; *sz >= '0' && *sz <= '9'; ++sz) {
        value = value * 10 + (*sz - '0');
        if (value > INT32_MAX) {
            return 0;
        }
    }
    return (int32_t)value;
}

}  // namespace

int ConfigUpdateInfoGet(const char *szVersionFile, const char *szEvent, CONFIG_UPDATE_INFO *pInfo)
{
    if (!szVersionFile || !szEvent || !pInfo) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    int32_t event = 0;
    for (const EVENT_NAME &e : kEventNames) {
        if (strcmp(szEvent, e.szName) == 0) {
            event = e.event;
            break;
        }
    }
    if (event == 0) {
        VLOG(LOG_ERR, "bad parameters: %s", szEvent);
        return -1;
    }

    char szBuild[CONFIG_VALUE_SIZE] = {};
    if (VLIBCFileGetKeyValue(szVersionFile, "buildnumber", szBuild, sizeof(szBuild), 0) < 1) {
        VLOG(LOG_ERR, "failed to get buildnumber from %s", szVersionFile);
        return -1;
    }
    int32_t build = leading_decimal(szBuild);
    if (build == 0) {
        VLOG(LOG_ERR, "bad original version number: %s, event: %s", szBuild, szEvent);
        return -1;
    }

    char szSmallFix[CONFIG_VALUE_SIZE] = {};
    int32_t smallFix = -1;
    if (VLIBCFileGetKeyValue(szVersionFile, "smallfixnumber", szSmallFix, sizeof(szSmallFix), 0) >= 1) {
        smallFix = leading_decimal(szSmallFix);
    }

    pInfo->buildNumber = build;
    pInfo->smallFixNumber = smallFix;
    pInfo->event = event;
    VLOG(LOG_ERR, "Original info before upgrade, vxosversion: %d, smallfixnumber: %d, event: %s", build, smallFix,
         szEvent);
    return 0;
}
