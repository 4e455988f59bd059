/*
 * Splits a private copy of the text with strsep and appends the pieces to the caller's list; when
 * a push fails, the list is cut back to its earlier length.
 */
#include "vlibi_str_split.h"

#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibi_szlist.h"

int VLIBIStrSplit(const char *szText, const char *szDelim, VLIBC_SZLIST **ppList, bool fKeepEmpty) {
    VLIBC_CHECK_ARG(nullptr != szText, szText, -1);
    VLIBC_CHECK_ARG(nullptr != szDelim, szDelim, -1);
    VLIBC_CHECK_ARG(nullptr != ppList && nullptr != *ppList, ppList, -1);
    char *szCopy = strdup(szText);
    if (nullptr == szCopy) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    const int32_t nBefore = (*ppList)->nItem;
    int count = 0;
    char *pRest = szCopy;
    while (nullptr != pRest) {
        // Adjacent delimiters yield empty pieces: "a,,b" split at "," gives "a", "", "b", counted
        // as 3 with fKeepEmpty and 2 without. pRest becomes null after the last piece.
        char *szPiece = strsep(&pRest, szDelim);
        if (!fKeepEmpty && '\0' == szPiece[0]) {
            continue;
        }
        if (VLIBCSzListPush(ppList, szPiece) < 0) {
            VLIBISzListTruncate(*ppList, nBefore);
            free(szCopy);
            return -1;
        }
        ++count;
    }
    free(szCopy);
    return count;
}
