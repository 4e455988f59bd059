/*
 * Scrambles a string, including its terminator, with VEXOBufCrypt. Because zero bytes map to zero
 * and non-zero bytes stay non-zero, the output is a string of the same length.
 */
#include <cstring>

#include "vexo_crypt.h"
#include "vlibc_log.h"

int VEXOStrCrypt(const char *szIn, char *szOut, size_t cbOut)
{
    VLIBC_CHECK_ARG(nullptr != szIn, szIn, -1);
    VLIBC_CHECK_ARG(nullptr != szOut, szOut, -1);
    const size_t len = strlen(szIn);
    // For example, "abc" needs cbOut of at least 4.
    if (cbOut <= len) {
        if (0 != cbOut) {
            szOut[0] = '\0';
        }
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return VEXOBufCrypt(szIn, len + 1, szOut, cbOut);
}
