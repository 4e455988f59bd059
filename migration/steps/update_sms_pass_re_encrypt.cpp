// UpdateSmsPassReEncrypt: the SMS provider password moves to the current
// stored form. Both forms are base64 text, so the new password is written
// with the record of this upgrade (step_record.h) in one rewrite of its
// section, and a run that finds the record leaves it alone: converted
// twice, the password is lost.
#include "pass_re_encrypt.h"
#include "sharing_steps.h"
#include "step_record.h"
#include "updt_config.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"

namespace {
enum : size_t { kWorkSize = 4095 };
#define SMS_PASS_RECORD_KEY "passwd_reencrypted"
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
    VLIBCSzHashGuard section(VLIBCSzHashAlloc(0));
    if (0 != VLIBCFileGetSectionValue(SMS_CONF, SMS_SECTION, "passwd", s.szStored, sizeof s.szStored) ||
        '\0' == s.szStored[0]) {
        return 0;
    }
    if (nullptr == section.p || VLIBCFileGetSection(SMS_CONF, SMS_SECTION, &section.p) <= 0) {
        VLOG(LOG_ERR, "VLIBCFileSetKeyValue failed");
        return -1;
    }
    if (step_record_in_hash(section.p, SMS_PASS_RECORD_KEY)) {
        return 0;
    }
    if (0 != pass_re_encrypt(s.szStored, s.szNew, kWorkSize)) {
        return -1;
    }
    if (VLIBCSzHashSetValue(&section.p, "passwd", s.szNew) < 0 ||
        (0 != UPDTStepRecordBuild() && !step_record_set(&section.p, SMS_PASS_RECORD_KEY)) ||
        1 != VLIBCFileSetSection(SMS_CONF, SMS_SECTION, nullptr, section.p, "%s=\"%s\"\n")) {
        VLOG(LOG_ERR, "VLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}
