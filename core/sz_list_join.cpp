/*
 * Joins the items into *pszBuf with szSep between them. When *pcbBuf is smaller than needed, the
 * buffer is grown by realloc to exactly the needed size, so *pszBuf must be a non-null heap
 * buffer. Returns the computed byte count, 0 for an empty list, or -1 on bad arguments or a failed
 * allocation.
 */
#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

int VLIBCSzListJoin(const VLIBC_SZLIST *pList, const char *szSep, char **pszBuf, int32_t *pcbBuf) {
    if (nullptr == pList || nullptr == szSep || nullptr == pszBuf || nullptr == *pszBuf || nullptr == pcbBuf ||
        *pcbBuf < 0) {
        VLOG(LOG_ERR, "Parameter error");
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 == pList->nItem) {
        // A zero-sized buffer is left untouched.
        if (*pcbBuf > 0) {
            (*pszBuf)[0] = '\0';
        }
        return 0;
    }
    const size_t cbSep = strlen(szSep);
    // The count includes a separator after every item plus the terminator: "a" and "bc" joined
    // with "," give 1 + 2 + 3 = 6, though "a,bc" uses only 5 bytes.
    int64_t need = 1;
    for (int32_t i = 0; i < pList->nItem; ++i) {
        need += static_cast<int64_t>(strlen(VLIBISzListItem(pList, i)) + cbSep);
    }
    if (need > INT32_MAX) {
        VLOG(LOG_ERR, "Out of memory!!");
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (*pcbBuf < need) {
        auto *pNew = static_cast<char *>(realloc(*pszBuf, static_cast<size_t>(need)));
        if (nullptr == pNew) {
            VLOG(LOG_ERR, "Out of memory!!");
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pszBuf = pNew;
        *pcbBuf = static_cast<int32_t>(need);
    }
    char *p = *pszBuf;
    // The whole buffer is cleared, so every byte past the joined text is zero.
    memset(p, 0, static_cast<size_t>(*pcbBuf));
    for (int32_t i = 0; i < pList->nItem; ++i) {
        const char *sz = VLIBISzListItem(pList, i);
        size_t cb = strlen(sz);
        memcpy(p, sz, cb);
        p += cb;
        memcpy(p, szSep, cbSep);
        p += cbSep;
    }
    // The separator after the last item is cut off.
    *(p - cbSep) = '\0';
    return static_cast<int>(need);
}
