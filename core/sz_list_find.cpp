/*
 * Finds sz by byte comparison and returns VLIBISzListLocate's answer; a list sorted without case
 * is refused.
 */
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

int VLIBCSzListFind(const VLIBC_SZLIST *pList, const char *sz) {
    VLIBC_CHECK_ARG(nullptr != pList, pList, -1);
    VLIBC_CHECK_ARG(nullptr != sz, sz, -1);
    VLIBC_CHECK_ARG(VLIBC_SZLIST_SORT_NOCASE != pList->sortMode, pList->sortMode, -1);
    return VLIBISzListLocate(pList, VLIBC_SZLIST_SORT_BYTES, sz);
}
