/*
 * Resets the list to its freshly allocated state with the same size and sort mode. Pointers to its
 * old strings then refer to reusable bytes.
 */
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

VLIBC_SZLIST *VLIBCSzListEmpty(VLIBC_SZLIST *pList) {
    VLIBC_CHECK_ARG(nullptr != pList, pList, nullptr);
    pList->nItem = 0;
    pList->offStrings = static_cast<uint32_t>(pList->cbTotal);
    pList->offEmpty = static_cast<uint32_t>(pList->cbTotal - 1);
    pList->cbFree = pList->cbTotal - VLIBC_SZLIST_HEADER;
    VLIBISzListStr(pList, pList->offEmpty)[0] = '\0';
    return pList;
}
