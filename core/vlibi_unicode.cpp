// The collator is opened once per process: opening one loads rule data and
// costs far more than any comparison, and sorted lists compare constantly.
#include "vlibi_unicode.h"

#include <cstdlib>

#include <unicode/ustring.h>

#include "vlibc_log.h"

static UCollator *gpCollator = nullptr;

UCollator *VLIBIUnicodeCollator(void) {
    if (nullptr == gpCollator) {
        UErrorCode status = U_ZERO_ERROR;
        // A null locale is the process's default one, taken from the
        // system's language settings.
        UCollator *pColl = ucol_open(nullptr, &status);
        if (0 != U_FAILURE(status) || nullptr == pColl) {
            VLOG(LOG_ERR, "ucol_open failed (%s)", u_errorName(status));
            if (nullptr != pColl) {
                ucol_close(pColl);
            }
            // Callers tell a collator that cannot be opened (like a file
            // that cannot) from a failed conversion by this code.
            VLIBC_SET_ERR(VLIBC_ERR_OPEN);
            return nullptr;
        }
        gpCollator = pColl;
    }
    return gpCollator;
}

// Holds a heap UChar buffer unless it is the caller's stack buffer.
struct UCharBuf {
    UChar *p;
    UChar *pStack;
    ~UCharBuf() {
        if (p != pStack) {
            free(p);
        }
    }
};

int32_t VLIBIUnicodeUpper(const char *sz, UChar *pStack, int32_t cchStack, UChar **ppOut) {
    UChar tmpStack[VLIBI_UNICODE_STACK_CHARS];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n16 = 0;

    *ppOut = nullptr;
    // Convert into the small buffer directly; preflight only when too long.
    u_strFromUTF8(tmpStack, VLIBI_UNICODE_STACK_CHARS, &n16, sz, -1, &status);
    UCharBuf tmp{tmpStack, tmpStack};
    if (U_BUFFER_OVERFLOW_ERROR == status || U_STRING_NOT_TERMINATED_WARNING == status) {
        tmp.p = static_cast<UChar *>(malloc((static_cast<size_t>(n16) + 1) * sizeof(UChar)));
        if (nullptr == tmp.p) {
            tmp.p = tmpStack;
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        status = U_ZERO_ERROR;
        u_strFromUTF8(tmp.p, n16 + 1, &n16, sz, -1, &status);
    }
    if (0 != U_FAILURE(status)) {
        VLIBC_SET_ERR(VLIBC_ERR_UNICODE);
        return -1;
    }

    status = U_ZERO_ERROR;
    int32_t nUp = u_strToUpper(pStack, cchStack, tmp.p, n16, nullptr, &status);
    if (0 != U_SUCCESS(status) && nUp < cchStack) {
        *ppOut = pStack;
        return nUp;
    }
    if (U_BUFFER_OVERFLOW_ERROR != status && U_STRING_NOT_TERMINATED_WARNING != status && 0 != U_FAILURE(status)) {
        VLIBC_SET_ERR(VLIBC_ERR_UNICODE);
        return -1;
    }
    // Upper-casing may lengthen a text (sharp s becomes SS): size it exactly.
    auto *pHeap = static_cast<UChar *>(malloc((static_cast<size_t>(nUp) + 1) * sizeof(UChar)));
    if (nullptr == pHeap) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    status = U_ZERO_ERROR;
    nUp = u_strToUpper(pHeap, nUp + 1, tmp.p, n16, nullptr, &status);
    if (0 != U_FAILURE(status)) {
        free(pHeap);
        VLIBC_SET_ERR(VLIBC_ERR_UNICODE);
        return -1;
    }
    *ppOut = pHeap;
    return nUp;
}

int VLIBIUnicodeCaseCompare(const char *szA, const char *szB) {
    if (nullptr == szA || nullptr == szB) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -2;
    }
    UCollator *pColl = VLIBIUnicodeCollator();
    if (nullptr == pColl) {
        return -2;
    }
    UChar stackA[VLIBI_UNICODE_STACK_CHARS];
    UChar stackB[VLIBI_UNICODE_STACK_CHARS];
    UChar *pA = nullptr;
    UChar *pB = nullptr;
    int32_t nA = VLIBIUnicodeUpper(szA, stackA, VLIBI_UNICODE_STACK_CHARS, &pA);
    if (nA < 0) {
        return -2;
    }
    UCharBuf bufA{pA, stackA};
    int32_t nB = VLIBIUnicodeUpper(szB, stackB, VLIBI_UNICODE_STACK_CHARS, &pB);
    if (nB < 0) {
        return -2;
    }
    UCharBuf bufB{pB, stackB};
    switch (ucol_strcoll(pColl, pA, nA, pB, nB)) {
        case UCOL_LESS:
            return -1;
        case UCOL_GREATER:
            return 1;
        default:
            return 0;
    }
}
