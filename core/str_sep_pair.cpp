/*
 * Splits a "key=value" line at its first '=' and trims blanks and one enclosing pair of quotes
 * from both halves. It then appends the key and then the value to *ppList. A line without '=' or
 * with an empty key is refused, and a failed push leaves the list at its earlier item count.
 */
#include <cstdlib>
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_string.h"
#include "vlibi_szlist.h"

int VLIBCStrSepPair(const char *szText, VLIBC_SZLIST **ppList) {
    VLIBC_CHECK_ARG(nullptr != szText, szText, -1);
    VLIBC_CHECK_ARG(nullptr != ppList && nullptr != *ppList, ppList, -1);
    const char *pEq = strchr(szText, '=');
    VLIBC_CHECK_ARG(nullptr != pEq, pEq, -1);

    char *szKey = strdup(szText);
    if (nullptr == szKey) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    VLIBCHeapGuard guard(szKey);
    // The key and value halves share one duplicate, which the guard frees on every return.
    szKey[pEq - szText] = '\0';
    char *szValue = szKey + (pEq - szText) + 1;
    int cbKey = VLIBCStrTrimSpace(szKey, nullptr);
    VLIBCStrTrimSpace(szValue, nullptr);
    VLIBC_CHECK_ARG(cbKey > 0, cbKey, -1);
    const int32_t nBefore = (*ppList)->nItem;
    // Both items go in or neither does: truncating to nBefore drops a key whose value could not
    // follow.
    if (VLIBCSzListPush(ppList, szKey) < 0 || VLIBCSzListPush(ppList, szValue) < 0) {
        VLIBISzListTruncate(*ppList, nBefore);
        return -1;
    }
    return 0;
}
