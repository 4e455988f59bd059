// UpdateEventPassReEncrypt: eventpasscrypted moves to the current stored
// form. It converts on every run; the runner's build rule keeps it to
// upgrades from builds that wrote the older form.
#include "pass_re_encrypt.h"
#include "sharing_steps.h"
#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {
enum : size_t { kWorkSize = 4096 };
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
        '\0' == s.szStored[0]) {
        return 0;
    }
    if (0 != pass_re_encrypt(s.szStored, s.szNew, kWorkSize)) {
        return -1;
    }
    if (1 != VLIBCFileSetKeyValue(VLIBC_INFO_FILE, "eventpasscrypted", s.szNew, "%s=\"%s\"\n")) {
        VLOG(LOG_ERR, "VLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}
