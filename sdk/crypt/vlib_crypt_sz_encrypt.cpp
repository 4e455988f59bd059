/*
 * Turns a password string into storable text. VEXOStrCrypt scrambles it into a heap copy, then the
 * len scrambled bytes (terminator excluded) are base64-encoded into szOut. The copy is wiped and
 * freed whenever the allocation succeeded, and on failure szOut is left empty whenever cbOut is
 * non-zero.
 */
#include <cstdlib>
#include <cstring>

#include "vexo_crypt.h"
#include "vlibc_base64.h"
#include "vlibc_log.h"

int VLIBCryptSzEncrypt(const char *szIn, char *szOut, size_t cbOut)
{
    VLIBC_CHECK_ARG(nullptr != szIn, szIn, -1);
    VLIBC_CHECK_ARG(nullptr != szOut, szOut, -1);
    if (0 != cbOut) {
        szOut[0] = '\0';
    }
    const size_t len = strlen(szIn);
    char *szScrambled = static_cast<char *>(malloc(len + 1));
    if (nullptr == szScrambled) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int ret = VEXOStrCrypt(szIn, szScrambled, len + 1);
    if (0 == ret) {
        ret = VLIBCBase64Encode(szScrambled, len, szOut, cbOut);
    }
    // The scrambled form is as good as the password: leave no copy behind.
    explicit_bzero(szScrambled, len + 1);
    free(szScrambled);
    if (ret < 0 && 0 != cbOut) {
        szOut[0] = '\0';
    }
    return ret;
}
