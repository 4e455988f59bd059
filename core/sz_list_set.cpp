// In a sorted list the replacement is followed by a full sort, which needs
// memory of its own. Everything that can fail happens before the caller's
// list is given up: an expanded list replaces the old block only after the
// sort, and an item written over in place is restored from a copy when the
// sort fails. A failed call therefore leaves the list as it was.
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
    const bool fSorted = VLIBC_SZLIST_UNSORTED != pList->sortMode;
    const uint32_t cb = static_cast<uint32_t>(strlen(sz) + 1);
    const uint32_t offOld = pList->items[idx];
    char *szOld = VLIBISzListStr(pList, offOld);
    const bool fInPlace = cb <= strlen(szOld) + 1;

    if (!fSorted && fInPlace) {
        // Shorter or as long: the old bytes take it. A placeholder only ever
        // receives the empty string here, which leaves it a placeholder.
        memmove(szOld, sz, cb);
        return idx;
    }

    char *szSaved = nullptr;
    VLIBC_SZLIST *pNew = pList;
    uint32_t off = offOld;
    if (fInPlace) {
        szSaved = strdup(szOld);
        if (nullptr == szSaved) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        memmove(szOld, sz, cb);
    } else {
        pNew = VLIBISzListReserve(pList, cb);
        if (nullptr == pNew) {
            return -1;
        }
        off = VLIBISzListStoreString(pNew, sz, cb);
        pNew->items[idx] = off;
    }

    if (fSorted && VLIBISzListSortItems(pNew, pNew->sortMode, false) < 0) {
        if (fInPlace) {
            memcpy(szOld, szSaved, strlen(szSaved) + 1);
        } else if (pNew != pList) {
            free(pNew);
        } else {
            pList->items[idx] = offOld;
            pList->offStrings += cb;
            pList->cbFree += static_cast<int32_t>(cb);
        }
        free(szSaved);
        return -1;
    }
    free(szSaved);
    if (pNew != pList) {
        free(pList);
        *ppList = pNew;
    }
    if (!fSorted) {
        return idx;
    }
    // The stored copy is told by its offset: no comparison (which could fail
    // or stop at an equal neighbour) is needed to find where it went.
    for (int32_t i = 0; i < pNew->nItem; ++i) {
        if (pNew->items[i] == off) {
            return i;
        }
    }
    return -1;
}
