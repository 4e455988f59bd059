/*
 * Removes and returns the last item; an empty list gets null from VLIBCSzListRemove.
 */
#include "vlibc_log.h"
#include "vlibc_strlist.h"

const char *VLIBCSzListPop(VLIBC_SZLIST *pList) {
    VLIBC_CHECK_ARG(nullptr != pList, pList, nullptr);
    return VLIBCSzListRemove(pList, pList->nItem - 1);
}
