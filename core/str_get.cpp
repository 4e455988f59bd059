/*
 * Formats printf-style into a heap string that the caller must free. A first pass writes into a
 * 256-byte buffer. When vsnprintf reports a longer result, the buffer is resized to exactly that
 * length plus one and the arguments are formatted again.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vlibc_log.h"
#include "vlibc_string.h"

static const int STR_GET_FIRST = 256;

char *VLIBCStrGet(const char *szFormat, ...) {
    VLIBC_CHECK_ARG(nullptr != szFormat, szFormat, nullptr);
    auto *pBuf = static_cast<char *>(malloc(STR_GET_FIRST));
    if (nullptr == pBuf) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    va_list ap;
    va_start(ap, szFormat);
    // n is the full length the output needs, even when it was cut at 256 bytes; 300 means a second
    // pass into 301 bytes.
    int n = vsnprintf(pBuf, STR_GET_FIRST, szFormat, ap);
    va_end(ap);
    if (n < 0) {
        free(pBuf);
        VLIBC_SET_ERR(VLIBC_ERR_FORMAT);
        return nullptr;
    }
    if (n < STR_GET_FIRST) {
        return pBuf;
    }
    auto *pNew = static_cast<char *>(realloc(pBuf, static_cast<size_t>(n) + 1));
    if (nullptr == pNew) {
        free(pBuf);
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pBuf = pNew;
    // The first vsnprintf used up ap, so ap must be started again before the second pass.
    va_start(ap, szFormat);
    int m = vsnprintf(pBuf, static_cast<size_t>(n) + 1, szFormat, ap);
    va_end(ap);
    // Both passes format the same arguments, so any other length is treated as a format error.
    if (m != n) {
        free(pBuf);
        VLIBC_SET_ERR(VLIBC_ERR_FORMAT);
        return nullptr;
    }
    return pBuf;
}
