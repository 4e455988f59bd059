/*
 * Upper-cases szKey into UTF-16, in the stack buffer or in one the conversion allocates, then
 * writes the optional '#' and the UTF-8 form of that text into szOut, always ending it with a NUL.
 */
#include "vlibc_guard.h"
#include "vlibi_list_db.h"

#include <cstdlib>

#include <unicode/ustring.h>

#include "vlibc_log.h"
#include "vlibi_unicode.h"

int VLIBIListDBKey(const char *szKey, int fHidden, char *szOut, int32_t cbOut) {
    UChar stackBuf[VLIBI_UNICODE_STACK_CHARS];
    UChar *pUpper = nullptr;
    int32_t n16 = VLIBIUnicodeUpper(szKey, stackBuf, VLIBI_UNICODE_STACK_CHARS, &pUpper);
    if (n16 < 0) {
        return -1;
    }
    // Only a buffer the conversion allocated is the guard's to free.
    VLIBCHeapGuard guard(pUpper != stackBuf ? pUpper : nullptr);

    int32_t o = 0;
    if (0 != fHidden) {
        if (cbOut < 2) {
            VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        szOut[o++] = '#';
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t n8 = 0;
    u_strToUTF8(szOut + o, cbOut - o, &n8, pUpper, n16, &status);
    // A warning that the result fills cbOut exactly, leaving no room for the NUL, also counts as
    // too small.
    if (U_BUFFER_OVERFLOW_ERROR == status || U_STRING_NOT_TERMINATED_WARNING == status) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (0 != U_FAILURE(status)) {
        VLIBC_SET_ERR(VLIBC_ERR_UNICODE);
        return -1;
    }
    // Bytes written, NUL not counted: hidden "ab" gives "#AB", so 3, and needs cbOut of at least
    // 4.
    return o + n8;
}
