/*
 * Copies szText to szOut while decoding the two-byte escapes ";," to ':' and ";;" to ';'. Returns
 * the number of bytes written before the terminator.
 */
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_string.h"

int VLIBCStrDecodeColon(const char *szText, char *szOut, int32_t cbOut) {
    VLIBC_CHECK_ARG(nullptr != szText, szText, -1);
    VLIBC_CHECK_ARG(nullptr != szOut, szOut, -1);
    VLIBC_CHECK_ARG(szText != szOut, szOut, -1);
    const size_t cbText = strlen(szText);
    // The output is never longer than the input, so strlen plus one byte is always enough.
    if (cbOut < 0 || static_cast<size_t>(cbOut) <= cbText) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    size_t o = 0;
    for (size_t i = 0; i < cbText; ++i) {
        if (';' != szText[i]) {
            szOut[o++] = szText[i];
            continue;
        }
        if (',' == szText[i + 1]) {
            szOut[o++] = ':';
        } else if (';' == szText[i + 1]) {
            szOut[o++] = ';';
        } else {
            // Any other byte after ';', including the terminator, ends decoding there: "a;xb"
            // yields "a" and returns 1.
            break;
        }
        ++i;
    }
    szOut[o] = '\0';
    return static_cast<int>(o);
}
