/*
 * Allocates a list as one block of at least VLIBC_SZLIST_MIN_SIZE bytes. The header and item table
 * sit at the front, and strings are stored downward from the end.
 */
#include <cstdlib>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

VLIBC_SZLIST *VLIBCSzListAlloc(int32_t cbSize) {
    int32_t cbTotal = cbSize > VLIBC_SZLIST_MIN_SIZE ? cbSize : VLIBC_SZLIST_MIN_SIZE;
    auto *pList = static_cast<VLIBC_SZLIST *>(malloc(static_cast<size_t>(cbTotal)));
    if (nullptr == pList) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pList->cbTotal = cbTotal;
    pList->nItem = 0;
    pList->cbFree = cbTotal - VLIBC_SZLIST_HEADER;
    pList->sortMode = VLIBC_SZLIST_UNSORTED;
    pList->offStrings = static_cast<uint32_t>(cbTotal);
    // The block's last byte holds an empty string, which items filling gaps point at.
    pList->offEmpty = static_cast<uint32_t>(cbTotal - 1);
    VLIBISzListStr(pList, pList->offEmpty)[0] = '\0';
    return pList;
}
