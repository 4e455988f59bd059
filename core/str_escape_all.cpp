#include <cstring>

#include "vlibc_log.h"
#include "vlibc_string.h"

int VLIBCStrEscapeAll(const char *szText, char *szOut, int32_t cbOut) {
    VLIBC_CHECK_ARG(nullptr != szText, szText, -1);
    VLIBC_CHECK_ARG(nullptr != szOut, szOut, -1);
    VLIBC_CHECK_ARG(cbOut >= 1, cbOut, -1);
    int64_t o = 0;
    for (const char *p = szText; '\0' != *p; ++p) {
        // Only whole pairs are written: a lone trailing backslash would
        // escape whatever the caller appends next.
        if (o + 3 > cbOut) {
            szOut[o] = '\0';
            VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        szOut[o++] = '\\';
        szOut[o++] = *p;
    }
    szOut[o] = '\0';
    return 0;
}
