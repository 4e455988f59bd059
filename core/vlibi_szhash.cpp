// Open addressing with linear, circular probing. Removed records leave a
// tombstone (key cleared, value kept) so that probe paths through them stay
// intact; tombstones and dead arena bytes only go away when the hash grows
// into a new block.
#include "vlibi_szhash.h"

#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"

// Each byte is shifted by 0, 8, 16 or 24 bits by its position mod 4 and added, wrapping around:
// "ab" sums 97 + 98*256 = 25185, which is slot 13 of 31.
int32_t VLIBISzHashIndex(const char *szKey, int32_t nSlots) {
    if (nullptr == szKey || nSlots <= 0) {
        return -1;
    }
    uint32_t sum = 0;
    uint32_t i = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szKey); 0 != *p; ++p, ++i) {
        sum += static_cast<uint32_t>(*p) << (8 * (i % 4));
    }
    return static_cast<int32_t>(sum % static_cast<uint32_t>(nSlots));
}

// Offset 0 is the block's own start and never a string, so a zero offKey marks a slot with no live
// key.
static bool slot_has_key(const VLIBC_SZHASH *pHash, int32_t slot, const char *szKey) {
    uint32_t off = pHash->slots[slot].offKey;
    return 0 != off && 0 == strcmp(VLIBISzHashStr(pHash, off), szKey);
}

// Both offsets zero means the slot was never used; a tombstone keeps its value offset and so is
// not empty.
static bool slot_empty(const VLIBC_SZHASH *pHash, int32_t slot) {
    return 0 == pHash->slots[slot].offKey && 0 == pHash->slots[slot].offValue;
}

int32_t VLIBISzHashLookup(const VLIBC_SZHASH *pHash, const char *szKey) {
    int32_t home = VLIBISzHashIndex(szKey, pHash->nSlots);
    if (home < 0) {
        return -1;
    }
    if (slot_has_key(pHash, home, szKey)) {
        return home;
    }
    // A never-used home slot ends the probe at once; a tombstone there does not.
    if (slot_empty(pHash, home)) {
        return -1;
    }
    // Goes at most once round the table; the first never-used slot ends the path the key would
    // have taken.
    for (int32_t i = (home + 1) % pHash->nSlots; i != home; i = (i + 1) % pHash->nSlots) {
        if (0 != pHash->slots[i].offKey) {
            if (slot_has_key(pHash, i, szKey)) {
                return i;
            }
        } else if (0 == pHash->slots[i].offValue) {
            return -1;
        }
    }
    return -1;
}

int32_t VLIBISzHashPlace(const VLIBC_SZHASH *pHash, const char *szKey) {
    int32_t home = VLIBISzHashIndex(szKey, pHash->nSlots);
    if (home < 0) {
        return -1;
    }
    if (slot_has_key(pHash, home, szKey) || slot_empty(pHash, home)) {
        return home;
    }
    int32_t candidate = -1;
    for (int32_t i = (home + 1) % pHash->nSlots; i != home; i = (i + 1) % pHash->nSlots) {
        if (0 != pHash->slots[i].offKey) {
            if (slot_has_key(pHash, i, szKey)) {
                return i;
            }
            continue;
        }
        // The first reusable slot after home is remembered, but probing goes on past tombstones,
        // so a record of the key further along is returned rather than stored twice.
        if (candidate < 0) {
            candidate = i;
        }
        // A never-used slot ends the path: the key cannot lie beyond it.
        if (0 == pHash->slots[i].offValue) {
            break;
        }
    }
    // -1 when every slot after home holds a live record of another key.
    return candidate;
}

void VLIBISzHashStore(VLIBC_SZHASH *pHash, int32_t slot, const char *szKey, uint32_t cbKey, const char *szValue,
                      uint32_t cbValue) {
    // Key and value are written back to back at offNext, each length counting its NUL; offNext and
    // cbFree move by their sum.
    uint32_t offKey = pHash->offNext;
    memcpy(VLIBISzHashStr(pHash, offKey), szKey, cbKey);
    uint32_t offValue = offKey + cbKey;
    memcpy(VLIBISzHashStr(pHash, offValue), szValue, cbValue);
    pHash->slots[slot].offKey = offKey;
    pHash->slots[slot].offValue = offValue;
    pHash->offNext = offValue + cbValue;
    pHash->cbFree -= static_cast<int32_t>(cbKey + cbValue);
    pHash->nRecords++;
}

VLIBC_SZHASH *VLIBISzHashGrow(VLIBC_SZHASH *pHash, int64_t need) {
    const int32_t nSlots = pHash->nSlots;
    const int32_t nFree = nSlots - pHash->nRecords;
    int64_t nNewSlots = nSlots;
    // The ratio is taken in single precision, as the appliance's library
    // does, so that the growth points are the same: the 25th record of 31
    // slots, the 91st of 119 ...
    if (static_cast<float>(nFree) / static_cast<float>(nSlots) < 0.25f) {
        nNewSlots = 4 * static_cast<int64_t>(nSlots) - 5;
    }
    if (need < pHash->cbFree && nNewSlots == nSlots) {
        return pHash;
    }
    int64_t cbNewArena = pHash->cbArena;
    // The arena grows only once need reaches cbFree. It adds need plus room for the free slots at
    // the average record size: 1024 bytes over 8 records gives 128, so with 23 free slots it
    // becomes need + 1024 + 2944.
    if (need >= pHash->cbFree) {
        int64_t avg = 0 != pHash->nRecords ? pHash->cbArena / pHash->nRecords : need;
        cbNewArena = need + pHash->cbArena + static_cast<int64_t>(nFree) * avg;
    }
    // Sizes are 32-bit in the block; a hash that would outgrow them fails
    // like any other allocation instead of wrapping around.
    int64_t cbBlock = cbNewArena + VLIBC_SZHASH_SLOT_SIZE * nNewSlots + VLIBC_SZHASH_HEADER;
    if (cbBlock > INT32_MAX) {
        VLOG(LOG_ERR, "string hash too large (%lld bytes)", static_cast<long long>(cbBlock));
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *pNew = static_cast<VLIBC_SZHASH *>(calloc(1, static_cast<size_t>(cbBlock)));
    if (nullptr == pNew) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pNew->cbArena = static_cast<int32_t>(cbNewArena);
    pNew->cbFree = static_cast<int32_t>(cbNewArena);
    pNew->nSlots = static_cast<int32_t>(nNewSlots);
    pNew->nRecords = 0;
    pNew->offNext = static_cast<uint32_t>(VLIBC_SZHASH_HEADER + VLIBC_SZHASH_SLOT_SIZE * nNewSlots);
    // Only live records are carried over, so tombstones and the bytes of removed records are
    // dropped.
    for (int32_t i = 0; i < nSlots; ++i) {
        if (0 == pHash->slots[i].offKey) {
            continue;
        }
        const char *szKey = VLIBISzHashStr(pHash, pHash->slots[i].offKey);
        const char *szValue = VLIBISzHashStr(pHash, pHash->slots[i].offValue);
        // The new table starts empty and has more slots than there are records to copy, so a free
        // slot is always found.
        int32_t slot = VLIBISzHashPlace(pNew, szKey);
        VLIBISzHashStore(pNew, slot, szKey, static_cast<uint32_t>(strlen(szKey) + 1), szValue,
                         static_cast<uint32_t>(strlen(szValue) + 1));
    }
    return pNew;
}
