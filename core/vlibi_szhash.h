// Internal helpers of the string hash shared by its routines.
#pragma once

#include <cstdint>

#include "vlibc_strlist.h"

inline char *VLIBISzHashStr(VLIBC_SZHASH *pHash, uint32_t off) { return reinterpret_cast<char *>(pHash) + off; }
inline const char *VLIBISzHashStr(const VLIBC_SZHASH *pHash, uint32_t off) {
    return reinterpret_cast<const char *>(pHash) + off;
}

// Home slot of a key: the sum of its 4-byte little-endian words (last one
// zero-padded) modulo nSlots; 0 for an empty key; -1 for a null key or no
// slots.
int32_t VLIBISzHashIndex(const char *szKey, int32_t nSlots);

// Slot of the live record of szKey, or -1 when absent.
int32_t VLIBISzHashLookup(const VLIBC_SZHASH *pHash, const char *szKey);

// Slot where szKey is or would be stored, or -1 when no slot is free.
int32_t VLIBISzHashPlace(const VLIBC_SZHASH *pHash, const char *szKey);

// Makes room for need more arena bytes and, when the table is more than
// three quarters live, more slots. Returns pHash when nothing has to change,
// else a new block holding every live record (pHash is left untouched for
// the caller to free once it has used it); null with 0x0200.
VLIBC_SZHASH *VLIBISzHashGrow(VLIBC_SZHASH *pHash, int64_t need);

// Copies key and value to the arena and makes slot a live record of them.
// The arena must have room for both.
void VLIBISzHashStore(VLIBC_SZHASH *pHash, int32_t slot, const char *szKey, uint32_t cbKey, const char *szValue,
                      uint32_t cbValue);
