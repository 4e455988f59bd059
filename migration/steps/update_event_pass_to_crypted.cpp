// UpdateEventPassToCrypted: the notification password stops being stored in
// the clear: eventpass becomes eventpasscrypted, the base64 of the
// scrambled text.
//
// Method: the encoder is given the text length plus one, so the terminating
// zero byte is encoded too when it falls inside the last group of three
// bytes; when it would start a group of its own, encoding stops before it.
// That is the stored form the readers of this build expect.
#include <cstring>

#include "sharing_steps.h"
#include "updt_config.h"
#include "vexo_crypt.h"
#include "vlibc_base64.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {

enum : size_t { kPassSize = 4095, kBase64Size = 3072 };

struct Secrets {
    char szPass[kPassSize];
    char szScrambled[kPassSize];
    char szBase64[kBase64Size];
    ~Secrets() { wipe_secret(this, sizeof *this); }
};

}  // namespace

int UpdateEventPassToCrypted(void) {
    static Secrets s;  // about 11 kB: kept off the stack, wiped after use
    struct Wipe {
        ~Wipe() { wipe_secret(&s, sizeof s); }
    } wipe;
    if (VLIBCFileGetKeyValue(VLIBC_INFO_FILE, "eventpass", s.szPass, sizeof s.szPass, 0) < 1) {
        return 0;
    }
    if (0 != VEXOStrCrypt(s.szPass, s.szScrambled, sizeof s.szScrambled)) {
        VLOG_LIBERR("VEXOStrCrypt failed");
        return -1;
    }
    size_t len = strlen(s.szScrambled);
    size_t cbEncode = (0 == len % 3) ? len : len + 1;
    if (VLIBCBase64Encode(s.szScrambled, cbEncode, s.szBase64, sizeof s.szBase64) < 0) {
        // Too long for the stored form: keep the old key rather than lose it.
        VLOG_LIBERR("eventpass too long to store (%zu bytes)", len);
        return -1;
    }
    if (1 != VLIBCFileSetKeyValue(VLIBC_INFO_FILE, "eventpasscrypted", s.szBase64, "%s=\"%s\"\n")) {
        VLOG(LOG_ERR, "VLIBCFileSetKeyValue failed");
        return -1;
    }
    if (VLIBCFileRemoveKey(VLIBC_INFO_FILE, "eventpass") < 0) {
        VLOG(LOG_ERR, "VLIBCFileRemoveKey failed");
        return -1;
    }
    return 0;
}
