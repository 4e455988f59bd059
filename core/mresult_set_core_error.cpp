/*
 * Sets one item of the result; an index at or past nItems returns -1.
 */
#include "vlibc_log.h"

int VLIBCMResultSetCoreError(VLIBC_MRESULT *pMResult, uint32_t idx, int32_t value) {
    VLIBC_CHECK_ARG(((void *)0) != pMResult, pMResult, -1);
    VLIBC_CHECK_ARG(idx < pMResult->nItems, idx, -1);
    pMResult->items[idx] = value;
    return 0;
}
