/*
 * Counts the live keys in slot order and, when ppList is given, pushes each key onto it; a null
 * ppList only counts. On a failed push the list is truncated to its earlier length and -1 is
 * returned.
 */
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szhash.h"
#include "vlibi_szlist.h"

int VLIBCSzHashEnumKey(const VLIBC_SZHASH *pHash, VLIBC_SZLIST **ppList) {
    VLIBC_CHECK_ARG(nullptr != pHash, pHash, -1);
    VLIBC_CHECK_ARG(nullptr == ppList || nullptr != *ppList, ppList, -1);
    const int32_t nBefore = nullptr != ppList ? (*ppList)->nItem : 0;
    int count = 0;
    for (int32_t i = 0; i < pHash->nSlots; ++i) {
        if (0 == pHash->slots[i].offKey) {
            continue;
        }
        if (nullptr != ppList && VLIBCSzListPush(ppList, VLIBISzHashStr(pHash, pHash->slots[i].offKey)) < 0) {
            VLIBISzListTruncate(*ppList, nBefore);
            return -1;
        }
        ++count;
    }
    return count;
}
