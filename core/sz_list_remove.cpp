#include <cstring>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

const char *VLIBCSzListRemove(VLIBC_SZLIST *pList, int32_t idx) {
    VLIBC_CHECK_ARG(nullptr != pList, pList, nullptr);
    VLIBC_CHECK_ARG(pList->nItem > 0, pList->nItem, nullptr);
    VLIBC_CHECK_ARG(idx >= 0 && idx < pList->nItem, idx, nullptr);
    const char *sz = VLIBISzListItem(pList, idx);
    memmove(&pList->items[idx], &pList->items[idx + 1], sizeof(uint32_t) * static_cast<size_t>(pList->nItem - idx - 1));
    pList->nItem--;
    // The table shrinks by one entry; the string bytes stay where they are.
    pList->cbFree += 4;
    return sz;
}
