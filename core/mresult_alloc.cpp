/*
 * Allocates a zero-filled result block of VLIBC_MRESULT_FRESH bytes and records that size as
 * cbAlloc.
 */
#include <cstdlib>

#include "vlibc_log.h"

VLIBC_MRESULT *VLIBCMResultAlloc(void) {
    auto *p = static_cast<VLIBC_MRESULT *>(calloc(1, VLIBC_MRESULT_FRESH));
    if (nullptr == p) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->cbAlloc = VLIBC_MRESULT_FRESH;
    return p;
}
