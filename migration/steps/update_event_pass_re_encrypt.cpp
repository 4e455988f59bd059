// UpdateEventPassReEncrypt: eventpasscrypted moves to the current stored
// form. Both forms are base64 text, so the new value is written together
// with the record of this upgrade (step_record.h), and a run that finds the
// record leaves the value alone: converted twice, the password is lost.
#include "pass_re_encrypt.h"
#include "sharing_steps.h"
#include "step_record.h"
#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"

namespace {
enum : size_t { kWorkSize = 4096 };
#define EVENTPASS_RECORD_KEY "eventpasscrypted_reencrypted"
struct Secrets {
    char szStored[kWorkSize];
    char szNew[kWorkSize];
};
}  // namespace

int UpdateEventPassReEncrypt(void) {
    static Secrets s;
    struct Wipe {
        ~Wipe() { wipe_secret(&s, sizeof s); }
    } wipe;
    if (VLIBCFileGetKeyValue(VLIBC_INFO_FILE, "eventpasscrypted", s.szStored, sizeof s.szStored, 0) < 1 ||
        '\0' == s.szStored[0] || step_record_in_file(VLIBC_INFO_FILE, EVENTPASS_RECORD_KEY)) {
        return 0;
    }
    if (0 != pass_re_encrypt(s.szStored, s.szNew, kWorkSize)) {
        return -1;
    }
    VLIBCSzHashGuard set(VLIBCSzHashAlloc(0));
    if (nullptr == set.p || VLIBCSzHashSetValue(&set.p, "eventpasscrypted", s.szNew) < 0 ||
        (0 != UPDTStepRecordBuild() && !step_record_set(&set.p, EVENTPASS_RECORD_KEY)) ||
        0 != step_info_set_keys(set.p)) {
        VLOG(LOG_ERR, "VLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}
