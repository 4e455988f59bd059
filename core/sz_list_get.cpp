/*
 * Returns a pointer into the list block for item idx, or null when idx is out of range.
 */
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

const char *VLIBCSzListGet(const VLIBC_SZLIST *pList, int32_t idx) {
    VLIBC_CHECK_ARG(nullptr != pList, pList, nullptr);
    VLIBC_CHECK_ARG(idx >= 0 && idx < pList->nItem, idx, nullptr);
    return VLIBISzListItem(pList, idx);
}
