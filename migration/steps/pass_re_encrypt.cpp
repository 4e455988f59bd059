// The conversion shared by UpdateEventPassReEncrypt and
// UpdateSmsPassReEncrypt.
//
// Method: decode the stored text into a zero-filled buffer as long as the
// text (decoded bytes are always fewer, so a zero byte ends them); the
// scrambling is its own inverse, so scrambling the bytes up to that zero
// gives the clear text back, which the current encryption then stores.
#include "pass_re_encrypt.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "sharing_steps.h"
#include "vexo_crypt.h"
#include "vlibc_log.h"

int pass_re_encrypt(const char *szStored, char *szOut, size_t cbWork) {
    size_t len = strlen(szStored);
    char *decoded = static_cast<char *>(calloc(1, len + 1));
    char *plain = static_cast<char *>(calloc(1, cbWork));
    int rc = -1;
    if (nullptr == decoded || nullptr == plain) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        VLOG(LOG_ERR, "VEXOEncodingBase64Decode failed");
    } else if (VEXOEncodingBase64Decode(szStored, decoded, len) < 0) {
        VLOG(LOG_ERR, "VEXOEncodingBase64Decode failed");
    } else if (0 != VEXOStrCrypt(decoded, plain, cbWork) || VLIBCryptSzEncrypt(plain, szOut, cbWork) < 0) {
        VLOG(LOG_ERR, "VLIBCryptSzEncrypt failed");
    } else {
        rc = 0;
    }
    if (nullptr != decoded) {
        wipe_secret(decoded, len + 1);
    }
    if (nullptr != plain) {
        wipe_secret(plain, cbWork);
    }
    free(decoded);
    free(plain);
    return rc;
}
