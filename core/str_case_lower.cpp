/*
 * Lowercases a string byte by byte, into szOut or in place when szOut is null. cbOut must exceed
 * the text length even in place.
 */
#include <cctype>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_string.h"

char *VLIBCStrCaseLower(char *szText, char *szOut, int32_t cbOut) {
    VLIBC_CHECK_ARG(nullptr != szText, szText, nullptr);
    const size_t cbText = strlen(szText);
    if (cbOut < 0 || static_cast<size_t>(cbOut) <= cbText) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    char *pOut = nullptr != szOut ? szOut : szText;
    for (size_t i = 0; i < cbText; ++i) {
        // The cast keeps bytes above 127 from reaching tolower as negative values.
        pOut[i] = static_cast<char>(tolower(static_cast<unsigned char>(szText[i])));
    }
    pOut[cbText] = '\0';
    return pOut;
}
