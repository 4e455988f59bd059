/*
 * Grows a result block with realloc; on failure the old block is freed, so the pointer passed in
 * is gone either way.
 */
#include <cstdint>
#include <cstdlib>

#include "vlibc_log.h"

VLIBC_MRESULT *VLIBCMResultExpand(VLIBC_MRESULT *pMResult, uint32_t cbNeeded) {
    VLIBC_CHECK_ARG(((void *)0) != pMResult, pMResult, nullptr);
    // Rounds down to a multiple of 8, then adds 8: 20 gives 24, 24 gives 32.
    uint32_t cb = (cbNeeded & ~7u) + 8;
    auto *p = static_cast<VLIBC_MRESULT *>(realloc(pMResult, cb));
    if (nullptr == p) {
        free(pMResult);
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->cbAlloc = cb;
    return p;
}
