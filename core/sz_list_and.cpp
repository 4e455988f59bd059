/*
 * Intersects two lists after dropping A's placeholders. It keeps, in their order, the items of A
 * that are also in B, working on a clone of A when flags is VLIBC_SZLIST_NEW. Returns the result
 * list, which is A itself when flags is 0.
 */
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

VLIBC_SZLIST *VLIBCSzListAnd(VLIBC_SZLIST *pListA, const VLIBC_SZLIST *pListB, int32_t flags) {
    VLIBC_CHECK_ARG(nullptr != pListA, pListA, nullptr);
    VLIBC_CHECK_ARG(nullptr != pListB, pListB, nullptr);
    VLIBC_CHECK_ARG(0 == flags || VLIBC_SZLIST_NEW == flags, flags, nullptr);
    // The two sort modes must agree unless one list is unsorted; lookups in B then use the mode of
    // the sorted one.
    VLIBC_CHECK_ARG(VLIBC_SZLIST_UNSORTED == pListA->sortMode || VLIBC_SZLIST_UNSORTED == pListB->sortMode ||
                        pListA->sortMode == pListB->sortMode,
                    pListB->sortMode, nullptr);
    const int32_t mode = VLIBC_SZLIST_UNSORTED != pListA->sortMode ? pListA->sortMode : pListB->sortMode;

    VLIBC_SZLIST *pResult = pListA;
    if (VLIBC_SZLIST_NEW == flags) {
        pResult = VLIBISzListClone(pListA);
        if (nullptr == pResult) {
            return nullptr;
        }
    }
    VLIBISzListDropPlaceholders(pResult);
    // Intersecting a list with itself only removes the placeholders.
    if (pListB == pListA) {
        return pResult;
    }
    // Filtering only drops table entries, so it never needs to grow.
    int32_t j = 0;
    for (int32_t i = 0; i < pResult->nItem; ++i) {
        if (VLIBISzListLocate(pListB, mode, VLIBISzListItem(pResult, i)) >= 0) {
            // j never passes i, so kept entries are packed forward within the same table.
            pResult->items[j++] = pResult->items[i];
        }
    }
    VLIBISzListTruncate(pResult, j);
    return pResult;
}
