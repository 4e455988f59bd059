/*
 * Replaces the first occurrence of szPattern in szText with szReplace, either inside szText or
 * into szOut. cbOut is the capacity of whichever buffer receives the result. Returns 1 after a
 * replacement and 0 when the pattern is absent; in that case a distinct szOut gets an unchanged
 * copy. Returns -1 on a bad argument, too small a buffer or a failed allocation.
 */
#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_string.h"

int VLIBCStrReplace(char *szText, const char *szPattern, const char *szReplace, char *szOut, int32_t cbOut) {
    VLIBC_CHECK_ARG(nullptr != szText, szText, -1);
    VLIBC_CHECK_ARG(nullptr != szPattern, szPattern, -1);
    VLIBC_CHECK_ARG(nullptr != szReplace, szReplace, -1);
    VLIBC_CHECK_ARG(cbOut >= 0, cbOut, -1);
    const int64_t cbText = static_cast<int64_t>(strlen(szText));
    const int64_t cbPattern = static_cast<int64_t>(strlen(szPattern));
    const int64_t cbReplace = static_cast<int64_t>(strlen(szReplace));
    // Result length plus terminator: text "abcd", pattern "bc" and replacement "XYZ" need 4 - 2 +
    // 3 + 1 = 6 bytes.
    if (cbOut < cbText - cbPattern + cbReplace + 1) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // An empty pattern matches at the very start, so the replacement is inserted before the whole
    // text.
    const char *pFound = strstr(szText, szPattern);
    // A null szOut also means the text itself is rewritten, so cbOut must then give szText's own
    // capacity.
    const bool fInPlace = nullptr == szOut || szOut == szText;
    if (nullptr == pFound) {
        if (!fInPlace) {
            // The size check above allows for the replacement; an unchanged
            // text longer than that must still not run past the buffer.
            if (cbOut < cbText + 1) {
                VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
                return -1;
            }
            memcpy(szOut, szText, static_cast<size_t>(cbText + 1));
        }
        return 0;
    }
    const int64_t pos = pFound - szText;
    const char *pTail = pFound + cbPattern;
    const int64_t cbTail = cbText - pos - cbPattern;
    if (fInPlace) {
        // The replacement may itself lie in the text being shifted.
        char *szRepCopy = strdup(szReplace);
        if (nullptr == szRepCopy) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        // Source and destination overlap, so memmove shifts the tail with its terminator first,
        // opening the gap the replacement is written into.
        memmove(szText + pos + cbReplace, pTail, static_cast<size_t>(cbTail + 1));
        memcpy(szText + pos, szRepCopy, static_cast<size_t>(cbReplace));
        free(szRepCopy);
        return 1;
    }
    // Head, replacement and tail with its terminator are copied in that order.
    memcpy(szOut, szText, static_cast<size_t>(pos));
    memcpy(szOut + pos, szReplace, static_cast<size_t>(cbReplace));
    memcpy(szOut + pos + cbReplace, pTail, static_cast<size_t>(cbTail + 1));
    return 1;
}
