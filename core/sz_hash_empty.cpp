/*
 * Empties the hash without reallocating: every key offset is cleared and the arena restarts right
 * after the slot table, keeping the slot count.
 */
#include "vlibc_log.h"
#include "vlibc_strlist.h"

VLIBC_SZHASH *VLIBCSzHashEmpty(VLIBC_SZHASH *pHash) {
    VLIBC_CHECK_ARG(nullptr != pHash, pHash, nullptr);
    for (int32_t i = 0; i < pHash->nSlots; ++i) {
        pHash->slots[i].offKey = 0;
    }
    pHash->nRecords = 0;
    pHash->offNext = static_cast<uint32_t>(VLIBC_SZHASH_HEADER + VLIBC_SZHASH_SLOT_SIZE * pHash->nSlots);
    pHash->cbFree = pHash->cbArena;
    return pHash;
}
