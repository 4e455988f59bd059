/*
 * Appends sz at index nItem, or at its sorted place in a sorted list.
 */
#include "vlibc_log.h"
#include "vlibc_strlist.h"

int VLIBCSzListPush(VLIBC_SZLIST **ppList, const char *sz) {
    VLIBC_CHECK_ARG(nullptr != ppList && nullptr != *ppList, ppList, -1);
    return VLIBCSzListInsert(ppList, (*ppList)->nItem, sz);
}
