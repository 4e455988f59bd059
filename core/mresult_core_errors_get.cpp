/*
 * Returns the result's item array, or null when it holds no items.
 */
#include "vlibc_log.h"

int32_t *VLIBCMResultCoreErrorsGet(VLIBC_MRESULT *pMResult) {
    VLIBC_CHECK_ARG(((void *)0) != pMResult, pMResult, nullptr);
    return pMResult->nItems == 0 ? nullptr : pMResult->items;
}
