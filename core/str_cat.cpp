/*
 * Appends text to a heap buffer the caller owns, with its size kept in *pcbBuf. A null buffer or a
 * size below 1 gets a fresh zeroed buffer, and growth is at least STR_CAT_CHUNK bytes at a time.
 */
#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_string.h"

static const int64_t STR_CAT_CHUNK = 1024;

int VLIBCStrCat(char **pszBuf, int32_t *pcbBuf, const char *szText) {
    VLIBC_CHECK_ARG(nullptr != pszBuf, pszBuf, -1);
    VLIBC_CHECK_ARG(nullptr != pcbBuf, pcbBuf, -1);
    VLIBC_CHECK_ARG(nullptr != szText, szText, -1);
    const int64_t cbText = static_cast<int64_t>(strlen(szText));
    if (nullptr == *pszBuf || *pcbBuf < 1) {
        // 1024 bytes, or the text plus its terminator when longer: 2000 bytes of text gives 2001.
        int64_t cbNew = cbText >= STR_CAT_CHUNK - 1 ? cbText + 1 : STR_CAT_CHUNK;
        // The size must fit in the int32 *pcbBuf.
        if (cbNew > INT32_MAX) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        auto *p = static_cast<char *>(calloc(1, static_cast<size_t>(cbNew)));
        if (nullptr == p) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pszBuf = p;
        *pcbBuf = static_cast<int32_t>(cbNew);
    }
    if (0 == cbText) {
        return 0;
    }
    // The used length comes from strlen, so the buffer must already hold a terminated string.
    const int64_t cbUsed = static_cast<int64_t>(strlen(*pszBuf));
    const int64_t cbSize = *pcbBuf;
    if (cbSize - cbUsed < cbText + 1) {
        // Grows by 1024 or by just enough, whichever is larger: size 1024 with 1000 used and 100
        // to add gives 2048.
        int64_t cbNew = cbSize + STR_CAT_CHUNK > cbSize + cbText + 1 ? cbSize + STR_CAT_CHUNK : cbSize + cbText + 1;
        if (cbNew > INT32_MAX) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        auto *p = static_cast<char *>(realloc(*pszBuf, static_cast<size_t>(cbNew)));
        if (nullptr == p) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pszBuf = p;
        *pcbBuf = static_cast<int32_t>(cbNew);
    }
    memcpy(*pszBuf + cbUsed, szText, static_cast<size_t>(cbText + 1));
    return 0;
}
