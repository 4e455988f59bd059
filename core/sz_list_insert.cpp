// The string may point into the list itself (an item pushed again): the old
// block of an expanded list is freed only once the copy is made.
#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

int VLIBCSzListInsert(VLIBC_SZLIST **ppList, int32_t pos, const char *sz) {
    VLIBC_CHECK_ARG(nullptr != ppList, ppList, -1);
    VLIBC_CHECK_ARG(nullptr != *ppList, *ppList, -1);
    VLIBC_CHECK_ARG(nullptr != sz, sz, -1);
    VLIBC_CHECK_ARG(pos >= 0, pos, -1);

    VLIBC_SZLIST *pList = *ppList;
    // In a sorted list the caller's pos is ignored, and the search decides where sz belongs.
    if (VLIBC_SZLIST_UNSORTED != pList->sortMode) {
        bool fFound = false;
        pos = VLIBISzListSearch(pList, pList->sortMode, sz, &fFound);
    }
    const uint32_t cb = static_cast<uint32_t>(strlen(sz) + 1);
    const int32_t nItem = pList->nItem;
    // A pos past the end leaves a gap filled with placeholders: nItem 2 and pos 5 give nGap 3,
    // four new table entries and nItem 6.
    const int64_t nGap = pos > nItem ? static_cast<int64_t>(pos) - nItem : 0;
    const int64_t need = static_cast<int64_t>(cb) + 4 + 4 * nGap;

    VLIBC_SZLIST *pNew = VLIBISzListReserve(pList, need);
    if (nullptr == pNew) {
        return -1;
    }
    uint32_t off = VLIBISzListStoreString(pNew, sz, cb);
    if (pos < nItem) {
        memmove(&pNew->items[pos + 1], &pNew->items[pos], sizeof(uint32_t) * static_cast<size_t>(nItem - pos));
    } else {
        for (int32_t i = nItem; i < pos; ++i) {
            pNew->items[i] = pNew->offEmpty;
        }
    }
    pNew->items[pos] = off;
    // Each new table entry costs four bytes, one for the item and one for each gap placeholder,
    // all of which point at the shared empty string.
    pNew->cbFree -= static_cast<int32_t>(4 + 4 * nGap);
    pNew->nItem = (pos < nItem ? nItem : pos) + 1;
    if (pNew != pList) {
        free(pList);
        *ppList = pNew;
    }
    return pos;
}
