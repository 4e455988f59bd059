/*
 * Removes the list's placeholder items through VLIBISzListDropPlaceholders.
 */
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

int VLIBCSzListCompact(VLIBC_SZLIST *pList) {
    VLIBC_CHECK_ARG(nullptr != pList, pList, -1);
    return VLIBISzListDropPlaceholders(pList);
}
