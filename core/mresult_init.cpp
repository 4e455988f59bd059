/*
 * Resets a result block to count items, all set to value, and clears the plugin error. It grows
 * the block when it is too small, so the returned pointer replaces the one passed in.
 */
#include <cstdint>

#include "vlibc_log.h"

VLIBC_MRESULT *VLIBCMResultInit(VLIBC_MRESULT *pMResult, uint32_t count, int32_t value) {
    VLIBC_CHECK_ARG(((void *)0) != pMResult, pMResult, nullptr);
    uint64_t need = 4ull * count + VLIBC_MRESULT_HEADER;
    // The cap leaves room for Expand's extra 8 bytes within uint32_t.
    if (need > UINT32_MAX - 8) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (pMResult->cbAlloc < need) {
        pMResult = VLIBCMResultExpand(pMResult, static_cast<uint32_t>(need));
        if (nullptr == pMResult) return nullptr;
    }
    pMResult->pluginError = 0;
    pMResult->nItems = count;
    for (uint32_t i = 0; i < count; ++i) pMResult->items[i] = value;
    return pMResult;
}
