/*
 * Unites two lists after dropping A's placeholders. Each non-placeholder item of B that is missing
 * from the result is pushed onto A, or onto a clone of A when flags is VLIBC_SZLIST_NEW. Pushing
 * can move the block, so with flags 0 *ppListA is updated to the resulting list, even on failure.
 */
#include <cstdlib>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

VLIBC_SZLIST *VLIBCSzListOr(VLIBC_SZLIST **ppListA, const VLIBC_SZLIST *pListB, int32_t flags) {
    VLIBC_CHECK_ARG(nullptr != ppListA, ppListA, nullptr);
    VLIBC_CHECK_ARG(nullptr != *ppListA, *ppListA, nullptr);
    VLIBC_CHECK_ARG(nullptr != pListB, pListB, nullptr);
    VLIBC_CHECK_ARG(0 == flags || VLIBC_SZLIST_NEW == flags, flags, nullptr);
    VLIBC_SZLIST *pA = *ppListA;
    VLIBC_CHECK_ARG(VLIBC_SZLIST_UNSORTED == pA->sortMode || VLIBC_SZLIST_UNSORTED == pListB->sortMode ||
                        pA->sortMode == pListB->sortMode,
                    pListB->sortMode, nullptr);
    // Sort modes must agree unless one list is unsorted; the sorted list's mode is used for
    // lookups in the result.
    const int32_t mode = VLIBC_SZLIST_UNSORTED != pA->sortMode ? pA->sortMode : pListB->sortMode;

    VLIBC_SZLIST *pResult = pA;
    if (VLIBC_SZLIST_NEW == flags) {
        pResult = VLIBISzListClone(pA);
        if (nullptr == pResult) {
            return nullptr;
        }
    }
    VLIBISzListDropPlaceholders(pResult);
    if (pListB == pA) {
        // A union with itself adds nothing; appending to A while reading B
        // would read a block that expansion has freed.
        return pResult;
    }
    // On failure the result is cut back to this count, so a failed union adds nothing to A.
    const int32_t nBefore = pResult->nItem;
    for (int32_t i = 0; i < pListB->nItem; ++i) {
        if (pListB->items[i] == pListB->offEmpty) {
            continue;
        }
        const char *sz = VLIBISzListItem(pListB, i);
        // The lookup is in the result rather than in A, so an item repeated in B is added only
        // once.
        if (VLIBISzListLocate(pResult, mode, sz) >= 0) {
            continue;
        }
        if (VLIBCSzListPush(&pResult, sz) < 0) {
            // A failed clone is freed whole, and A itself was never changed.
            if (VLIBC_SZLIST_NEW == flags) {
                VLIBCSzListFree(pResult);
            } else {
                VLIBISzListTruncate(pResult, nBefore);
                *ppListA = pResult;
            }
            return nullptr;
        }
    }
    if (0 == flags) {
        *ppListA = pResult;
    }
    return pResult;
}
