// UpdateSmsPassReEncrypt: the SMS provider password moves to the current
// stored form. It converts on every run; the runner's build rule keeps it
// to upgrades from builds that wrote the older form.
#include "pass_re_encrypt.h"
#include "sharing_steps.h"
#include "updt_config.h"
#include "vlibc_log.h"
#include "vlibc_section.h"

namespace {
enum : size_t { kWorkSize = 4095 };
struct Secrets {
    char szStored[kWorkSize];
    char szNew[kWorkSize];
};
}  // namespace

int UpdateSmsPassReEncrypt(void) {
    static Secrets s;
    struct Wipe {
        ~Wipe() { wipe_secret(&s, sizeof s); }
    } wipe;
    if (0 != VLIBCFileGetSectionValue(SMS_CONF, SMS_SECTION, "passwd", s.szStored, sizeof s.szStored) ||
        '\0' == s.szStored[0]) {
        return 0;
    }
    if (0 != pass_re_encrypt(s.szStored, s.szNew, kWorkSize)) {
        return -1;
    }
    if (0 != VLIBCFileSetSectionValue(SMS_CONF, SMS_SECTION, "passwd", s.szNew, "%s=\"%s\"\n")) {
        VLOG(LOG_ERR, "VLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}
