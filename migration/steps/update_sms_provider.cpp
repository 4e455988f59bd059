// UpdateSmsProvider: the Orange SMS gateway is gone; its section is removed
// and an appliance that used it falls back to clickatell, switched off and
// without credentials.
//
// The removal and the four keys are one rewrite: the provider name is what
// tells a second run whether the work is done, so it must never be
// written without the user and password that go with it.
#include <cstring>

#include "sharing_steps.h"
#include "updt_config.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"

int UpdateSmsProvider(void) {
    VLIBCSzHashGuard section(VLIBCSzHashAlloc(0));
    const char *szServer = nullptr;
    if (nullptr != section.p && VLIBCFileGetSection(SMS_CONF, SMS_SECTION, &section.p) > 0) {
        szServer = VLIBCSzHashGetValue(section.p, "server");
    }
    if (nullptr == szServer || 0 != strcmp(szServer, "Orange")) {
        if (VLIBCFileRemoveSection(SMS_CONF, "Orange") < 0) {
            VLOG_LIBERR("Failed to remove section [%s] from %s", "Orange", SMS_CONF);
            return -1;
        }
        if (nullptr == szServer) {
            VLOG_LIBERR("Failed to get section value [%s] from %s in %s", "server", SMS_SECTION, SMS_CONF);
            return -1;
        }
        return 0;
    }
    const struct {
        const char *key;
        const char *value;
    } settings[] = {{"sms_enable", "no"}, {"server", "clickatell"}, {"user", ""}, {"passwd", ""}};
    for (const auto &s : settings) {
        if (VLIBCSzHashSetValue(&section.p, s.key, s.value) < 0) {
            VLOG_LIBERR("Failed to set section value [%s] from %s in %s", s.key, SMS_SECTION, SMS_CONF);
            return -1;
        }
    }
    VLIBC_SECTION_EDIT edits[2] = {{"Orange", nullptr, 0, 0}, {SMS_SECTION, section.p, 0, 0}};
    if (VLIBCFileEditSections(SMS_CONF, edits, 2, "\t%s=\"%s\"\n") < 0) {
        VLOG_LIBERR("Failed to set section value [%s] from %s in %s", "sms_enable", SMS_SECTION, SMS_CONF);
        return -1;
    }
    return 0;
}
