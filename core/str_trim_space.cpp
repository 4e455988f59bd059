/*
 * Trims spaces, tabs, CR and LF from both ends of szText, then one pair of enclosing double
 * quotes. The result is written to szDest or back into szText, and the new length is returned. A
 * distinct szDest must not overlap szText's bytes.
 */
#include <cstdint>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_string.h"

static bool is_blank(char c) { return ' ' == c || '\t' == c || '\r' == c || '\n' == c; }

int VLIBCStrTrimSpace(char *szText, char *szDest) {
    VLIBC_CHECK_ARG(nullptr != szText, szText, -1);
    const size_t cbText = strlen(szText) + 1;
    if (nullptr != szDest && szDest != szText) {
        const uintptr_t t = reinterpret_cast<uintptr_t>(szText);
        const uintptr_t d = reinterpret_cast<uintptr_t>(szDest);
        // cbText counts the terminator, and any overlap of the two ranges is refused.
        VLIBC_CHECK_ARG(d + cbText <= t || t + cbText <= d, szDest, -1);
    }
    const char *pStart = szText;
    while (is_blank(*pStart)) {
        ++pStart;
    }
    const char *pEnd = szText + cbText - 1;
    while (pEnd > pStart && is_blank(pEnd[-1])) {
        --pEnd;
    }
    size_t n = static_cast<size_t>(pEnd - pStart);
    // Quotes are removed only after the blanks: "  \"a b\" \n" becomes a b with n = 3, and blanks
    // inside the quotes stay.
    if (n >= 2 && '"' == pStart[0] && '"' == pEnd[-1]) {
        ++pStart;
        n -= 2;
    }
    char *pOut = nullptr != szDest ? szDest : szText;
    memmove(pOut, pStart, n);
    pOut[n] = '\0';
    return static_cast<int>(n);
}
