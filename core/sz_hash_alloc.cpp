/*
 * Allocates a hash as one zeroed block holding a header, a table of VLIBC_SZHASH_INIT_SLOTS slots
 * and a string arena of at least VLIBC_SZHASH_MIN_ARENA bytes. A block larger than INT32_MAX bytes
 * is refused.
 */
#include <cstdlib>

#include "vlibc_log.h"
#include "vlibc_strlist.h"

VLIBC_SZHASH *VLIBCSzHashAlloc(int32_t cbString) {
    int32_t cbArena = cbString > VLIBC_SZHASH_MIN_ARENA ? cbString : VLIBC_SZHASH_MIN_ARENA;
    int64_t cbBlock = static_cast<int64_t>(cbArena) + VLIBC_SZHASH_SLOT_SIZE * VLIBC_SZHASH_INIT_SLOTS +
                      VLIBC_SZHASH_HEADER;
    if (cbBlock > INT32_MAX) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // calloc leaves every slot's key offset at 0, which marks the slot free.
    auto *pHash = static_cast<VLIBC_SZHASH *>(calloc(1, static_cast<size_t>(cbBlock)));
    if (nullptr == pHash) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pHash->cbArena = cbArena;
    pHash->cbFree = cbArena;
    pHash->nSlots = VLIBC_SZHASH_INIT_SLOTS;
    pHash->nRecords = 0;
    // Strings are appended from the first byte after the slot table.
    pHash->offNext = VLIBC_SZHASH_HEADER + VLIBC_SZHASH_SLOT_SIZE * VLIBC_SZHASH_INIT_SLOTS;
    return pHash;
}
