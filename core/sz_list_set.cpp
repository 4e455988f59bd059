#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

int VLIBCSzListSet(VLIBC_SZLIST **ppList, int32_t idx, const char *sz) {
    VLIBC_CHECK_ARG(nullptr != ppList, ppList, -1);
    VLIBC_CHECK_ARG(nullptr != *ppList, *ppList, -1);
    VLIBC_CHECK_ARG(nullptr != sz, sz, -1);
    VLIBC_CHECK_ARG(idx >= 0 && idx < (*ppList)->nItem, idx, -1);

    VLIBC_SZLIST *pList = *ppList;
    const uint32_t cb = static_cast<uint32_t>(strlen(sz) + 1);
    char *szOld = VLIBISzListStr(pList, pList->items[idx]);
    uint32_t off = pList->items[idx];
    if (cb <= strlen(szOld) + 1) {
        // Shorter or as long: the old bytes take it. A placeholder only ever
        // receives the empty string here, which leaves it a placeholder.
        memmove(szOld, sz, cb);
    } else {
        VLIBC_SZLIST *pNew = VLIBISzListReserve(pList, cb);
        if (nullptr == pNew) {
            return -1;
        }
        off = VLIBISzListStoreString(pNew, sz, cb);
        pNew->items[idx] = off;
        if (pNew != pList) {
            free(pList);
            *ppList = pNew;
            pList = pNew;
        }
    }
    if (VLIBC_SZLIST_UNSORTED == pList->sortMode) {
        return idx;
    }
    if (VLIBISzListSortItems(pList, pList->sortMode, false) < 0) {
        return -1;
    }
    bool fFound = false;
    int32_t newIdx = VLIBISzListSearch(pList, pList->sortMode, VLIBISzListStr(pList, off), &fFound);
    return fFound ? newIdx : -1;
}
