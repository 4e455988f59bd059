// UpdateSmsProvider: the Orange SMS gateway is gone; its section is removed
// and an appliance that used it falls back to clickatell, switched off and
// without credentials.
#include <cstring>

#include "sharing_steps.h"
#include "updt_config.h"
#include "vlibc_log.h"
#include "vlibc_section.h"

int UpdateSmsProvider(void) {
    if (VLIBCFileRemoveSection(SMS_CONF, "Orange") < 0) {
        VLOG_LIBERR("Failed to remove section [%s] from %s", "Orange", SMS_CONF);
        return -1;
    }
    char szServer[64] = "";
    if (0 != VLIBCFileGetSectionValue(SMS_CONF, SMS_SECTION, "server", szServer, sizeof szServer)) {
        VLOG_LIBERR("Failed to get section value [%s] from %s in %s", "server", SMS_SECTION, SMS_CONF);
        return -1;
    }
    if (0 != strcmp(szServer, "Orange")) {
        return 0;
    }
    const struct {
        const char *key;
        const char *value;
    } settings[] = {{"sms_enable", "no"}, {"server", "clickatell"}, {"user", ""}, {"passwd", ""}};
    for (const auto &s : settings) {
        if (0 != VLIBCFileSetSectionValue(SMS_CONF, SMS_SECTION, s.key, s.value, "\t%s=\"%s\"\n")) {
            VLOG_LIBERR("Failed to set section value [%s] from %s in %s", s.key, SMS_SECTION, SMS_CONF);
            return -1;
        }
    }
    return 0;
}
