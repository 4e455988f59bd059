// Internal helpers of the string list shared by its routines.
#pragma once

#include <cstdint>

#include "vlibc_strlist.h"

inline char *VLIBISzListStr(VLIBC_SZLIST *pList, uint32_t off) { return reinterpret_cast<char *>(pList) + off; }
inline const char *VLIBISzListStr(const VLIBC_SZLIST *pList, uint32_t off) {
    return reinterpret_cast<const char *>(pList) + off;
}
inline const char *VLIBISzListItem(const VLIBC_SZLIST *pList, int32_t idx) {
    return VLIBISzListStr(pList, pList->items[idx]);
}

// Returns a list with at least need free bytes: pList itself when it has
// them, else a new block of twice the size (repeatedly) into which every
// item has been copied afresh. pList is left untouched for the caller to
// free once it is done with it. Null with 0x0200.
VLIBC_SZLIST *VLIBISzListReserve(VLIBC_SZLIST *pList, int64_t need);

// Copies cb bytes of sz (its terminator included) below the string area and
// returns their offset. cbFree must cover them.
uint32_t VLIBISzListStoreString(VLIBC_SZLIST *pList, const char *sz, uint32_t cb);

// Compares with the comparison of a sort mode: bytes for 0 and 1, the
// Unicode case-insensitive one for 16 (-2 on error).
int VLIBISzListCompare(int32_t mode, const char *szA, const char *szB);

// Binary search of a list sorted in mode. Returns the index of an equal item
// (*pFound true) or the insertion position (*pFound false); a comparison
// error ends the search as not found.
int32_t VLIBISzListSearch(const VLIBC_SZLIST *pList, int32_t mode, const char *sz, bool *pFound);

// Index of an item equal to sz under the comparison of mode: binary search
// when the list is sorted in that mode, else a scan. -1 when absent.
int32_t VLIBISzListLocate(const VLIBC_SZLIST *pList, int32_t mode, const char *sz);

// Drops the items from position n on (their table bytes become free).
void VLIBISzListTruncate(VLIBC_SZLIST *pList, int32_t n);

// Drops placeholder items; returns how many items are left.
int32_t VLIBISzListDropPlaceholders(VLIBC_SZLIST *pList);

// Sorts the items with the comparison of mode (1 or 16), dropping the
// placeholders first when fDrop is set. Returns 0; -1 (0x0200, 0x8000) with
// the list unchanged.
int VLIBISzListSortItems(VLIBC_SZLIST *pList, int32_t mode, bool fDrop);

// A copy of the list in a new block of the same size; null with 0x0200.
VLIBC_SZLIST *VLIBISzListClone(const VLIBC_SZLIST *pList);
