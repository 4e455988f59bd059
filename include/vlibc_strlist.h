// The two string containers of the core library, the string hash and the
// string list, and the packed (database) form of a list.
//
// Each container is one heap block holding its bookkeeping, its table and
// copies of all its strings, so it is freed with one call and can be copied
// or stored as bytes. A container may move when it grows: every routine that
// can grow one takes the address of the caller's pointer and replaces it.
// When growing fails (0x0200) the container and the caller's pointer are
// left exactly as they were.
//
// Inside a block every "pointer" is a 32-bit offset from the start of the
// block (0 meaning none), so block sizes, free byte counts and the packed
// form are the appliance's 32-bit figures on every build.
#pragma once

#include <cstdint>

struct VLIBC_SZLIST;

// ---------------------------------------------------------------- string hash

// One slot: offsets of the key and of the value. Empty: both 0. Live: key
// set. Tombstone: key 0, value still set.
struct VLIBC_SZHASH_SLOT {
    uint32_t offKey;
    uint32_t offValue;
};

// Block layout: this 20-byte header, nSlots slots, cbArena arena bytes.
// Block size = cbArena + 8 * nSlots + 20.
struct VLIBC_SZHASH {
    int32_t cbArena;   // size of the string arena
    int32_t cbFree;    // arena bytes not used yet
    int32_t nSlots;    // capacity
    int32_t nRecords;  // live records
    uint32_t offNext;  // next free arena byte
    VLIBC_SZHASH_SLOT slots[];
};

enum : int32_t {
    VLIBC_SZHASH_HEADER = 20,
    VLIBC_SZHASH_SLOT_SIZE = 8,
    VLIBC_SZHASH_INIT_SLOTS = 31,
    VLIBC_SZHASH_MIN_ARENA = 512,
};

// A new, zero-filled hash with 31 slots and an arena of the larger of
// cbString and 512 bytes. Returns null with 0x0200 when allocation fails.
VLIBC_SZHASH *VLIBCSzHashAlloc(int32_t cbString);

// Frees the hash; null is ignored.
void VLIBCSzHashFree(VLIBC_SZHASH *pHash);

// Stores a copy of szValue under a copy of szKey, replacing an existing
// value (in place when the new value is not longer). May grow the hash into
// a new block and replace *ppHash. key and value may point into the hash.
// Returns the slot index used; -1 with 0x0D00 for a null argument, 0x0200
// when growing fails (hash and *ppHash unchanged).
int VLIBCSzHashSetValue(VLIBC_SZHASH **ppHash, const char *szKey, const char *szValue);

// The value stored under szKey: a pointer into the hash, valid until the
// hash changes. Null when the key is absent or an argument is null; sets no
// code.
const char *VLIBCSzHashGetValue(const VLIBC_SZHASH *pHash, const char *szKey);

// Removes the record of szKey (its slot becomes a tombstone). Returns the
// removed value, still readable until the hash grows, is emptied or freed;
// null when absent or an argument is null (no code).
const char *VLIBCSzHashRemoveKey(VLIBC_SZHASH *pHash, const char *szKey);

// Returns the number of live records. When ppList is not null, every live
// key is appended to *ppList in slot order (0 .. nSlots-1); *ppList may
// move. Returns 0 for an empty hash; -1 with 0x0D00 for a null hash or a
// null *ppList, or with the append's code when appending fails (the list
// then holds exactly the items it had before).
int VLIBCSzHashEnumKey(const VLIBC_SZHASH *pHash, VLIBC_SZLIST **ppList);

// Removes all records and resets the arena; slots that held values stay
// tombstones. Returns the hash (null, with 0x0D00, for a null hash).
VLIBC_SZHASH *VLIBCSzHashEmpty(VLIBC_SZHASH *pHash);

// ---------------------------------------------------------------- string list

// Sort modes.
enum : int32_t {
    VLIBC_SZLIST_UNSORTED = 0,
    VLIBC_SZLIST_SORT_BYTES = 1,    // kept sorted by byte comparison (strcmp)
    VLIBC_SZLIST_SORT_NOCASE = 16,  // kept sorted by Unicode case-insensitive collation
};

// Flag of VLIBCSzListOr / VLIBCSzListAnd: build a new list instead of
// working on list A.
enum : int32_t { VLIBC_SZLIST_NEW = 0x1000 };

enum : int32_t {
    VLIBC_SZLIST_HEADER = 24,
    VLIBC_SZLIST_MIN_SIZE = 512,
};

// Block layout: this 24-byte header, nItem 32-bit item offsets, cbFree free
// bytes, then the string area growing down to the end of the block. The last
// byte of the block (offEmpty) is always 0: the shared empty string. An item
// whose offset is offEmpty is an empty placeholder.
struct VLIBC_SZLIST {
    int32_t cbTotal;      // size of the whole block
    int32_t nItem;        // number of items
    int32_t cbFree;       // bytes between the item table and the string area
    int32_t sortMode;     // 0, 1 or 16
    uint32_t offStrings;  // start of the string area
    uint32_t offEmpty;    // the block's last byte
    uint32_t items[];     // item offsets in list order
};

// A new empty list of the larger of cbSize and 512 bytes (signed).
// Returns null with 0x0200 when allocation fails.
VLIBC_SZLIST *VLIBCSzListAlloc(int32_t cbSize);

// Frees the list; null is ignored.
void VLIBCSzListFree(VLIBC_SZLIST *pList);

// Item idx (a placeholder reads as ""), valid until the list changes.
// Null with 0x0D00 for a null list or idx outside 0 .. nItem-1.
const char *VLIBCSzListGet(const VLIBC_SZLIST *pList, int32_t idx);

// Stores a copy of sz at position pos. pos may lie beyond the end: the gap
// is filled with placeholders. In a sorted list pos is ignored and the
// string goes to its sorted place (before an equal item). May expand the
// list into a new block and replace *ppList; sz may point into the list.
// Returns the position used; -1 with 0x0D00 (null argument, negative pos)
// or 0x0200 (expansion failed; list and *ppList unchanged).
int VLIBCSzListInsert(VLIBC_SZLIST **ppList, int32_t pos, const char *sz);
// VLIBCSzListInsert at position nItem; same results.
int VLIBCSzListPush(VLIBC_SZLIST **ppList, const char *sz);
// VLIBCSzListInsert at position 0; same results.
int VLIBCSzListUnshift(VLIBC_SZLIST **ppList, const char *sz);

// Removes item idx and returns it (its bytes stay readable until the list
// expands). Null with 0x0D00 for a null list, an empty list or a bad idx.
const char *VLIBCSzListRemove(VLIBC_SZLIST *pList, int32_t idx);
// Removes the last item; as VLIBCSzListRemove.
const char *VLIBCSzListPop(VLIBC_SZLIST *pList);
// Removes the first item; as VLIBCSzListRemove.
const char *VLIBCSzListShift(VLIBC_SZLIST *pList);

// nItem 0, string area and cbFree reset, sort mode kept. Returns the list
// (null, with 0x0D00, for a null list).
VLIBC_SZLIST *VLIBCSzListEmpty(VLIBC_SZLIST *pList);

// Replaces item idx by a copy of sz (may expand the list and replace
// *ppList). Returns idx in an unsorted list; in a sorted list the items are
// sorted again and the new index of the string is returned. -1 with 0x0D00
// (null argument, idx outside 0 .. nItem-1), 0x0200 (expansion or the sort
// failed) or 0x8000 (a mode-16 sort met text that is not UTF-8); the list
// and *ppList are then unchanged.
int VLIBCSzListSet(VLIBC_SZLIST **ppList, int32_t idx, const char *sz);

// Records mode (0, 1 or 16). An unsorted list switched to 1 or 16 first
// loses its placeholders and is sorted; a list already sorted is not sorted
// again. Returns 0; -1 with 0x0D00 (null list, other mode), or with 0x0200
// or 0x8000 when a mode-16 sort cannot convert an item (list unchanged).
int VLIBCSzListSort(VLIBC_SZLIST *pList, int32_t mode);

// Drops every placeholder item. Returns the number of items left; -1 with
// 0x0D00 for a null list.
int VLIBCSzListCompact(VLIBC_SZLIST *pList);

// Index of an item equal byte for byte to sz (binary search in mode 1).
// -1 when absent (no code); -1 with 0x0D00 for a null argument or a list in
// mode 16.
int VLIBCSzListFind(const VLIBC_SZLIST *pList, const char *sz);

// Index of an item equal to sz under the Unicode case-insensitive
// comparison (binary search in mode 16). -1 when absent; -1 with 0x0D00 for
// a null argument or a list in mode 1.
int VLIBCSzListCaseFind(const VLIBC_SZLIST *pList, const char *sz);

// Writes the items separated by szSep into *pszBuf (*pcbBuf bytes), growing
// the buffer with realloc to exactly the needed size when it is smaller
// (*pszBuf and *pcbBuf updated). *pszBuf must be a non-null heap buffer.
// Returns the needed size: sum of (item length + separator length) + 1;
// 0 for an empty list (buffer set to ""); -1 with 0x0D00 for null arguments
// or a negative size, 0x0200 when growing fails (buffer unchanged).
int VLIBCSzListJoin(const VLIBC_SZLIST *pList, const char *szSep, char **pszBuf, int32_t *pcbBuf);

// Union. Flags 0: every item of B not in A (placeholders of B skipped) is
// added to A, which is compacted first and may move (*ppListA replaced);
// returns *ppListA. Flags 0x1000: A is left alone and a new list is
// returned (caller frees). Comparison: the mode of the sorted list among A
// and B, bytes when neither is sorted. Null on failure: 0x0D00 (null
// argument, two sorted lists of different modes, other flags) or 0x0200 (A
// then holds the items it had after compaction).
VLIBC_SZLIST *VLIBCSzListOr(VLIBC_SZLIST **ppListA, const VLIBC_SZLIST *pListB, int32_t flags);

// Intersection: the items of A that occur in B. Flags 0: A is compacted and
// filtered in place and returned. Flags 0x1000: a new list is returned
// (caller frees). Null on failure as VLIBCSzListOr.
VLIBC_SZLIST *VLIBCSzListAnd(VLIBC_SZLIST *pListA, const VLIBC_SZLIST *pListB, int32_t flags);

// ----------------------------------------------------- packed (database) form

// Packed form: six 32-bit little-endian words (cbTotal, nItem, cbFree,
// sortMode, string-area offset, empty-string offset), nItem 32-bit
// little-endian item offsets, the free gap, the strings packed against the
// end. Its size is cbTotal.

// Packs a list of cbList bytes (cbList must equal pList->cbTotal) into a new
// block of cbList bytes (caller frees with free()). Null with 0x0D00 (null
// list, wrong size) or 0x0200.
void *VLIBCListDBPack(const VLIBC_SZLIST *pList, int32_t cbList);

// Unpacks cbPacked bytes into a new list (caller frees with
// VLIBCSzListFree). The bytes are checked (sizes, offsets, terminators);
// null with 0x0D00 for null, short or inconsistent bytes, 0x0200.
VLIBC_SZLIST *VLIBCListDBUnpack(const void *pPacked, int32_t cbPacked);

// Stores the packed list in the Berkeley DB (1.85 hash) file szDbPath,
// created 0644 when missing, under the key upper-cased as UTF-8 and
// prefixed with "#" when fHidden is not 0. Returns 0; -1 with 0x0D00 (null
// argument), 0x0100 (key too long), 0x8000 (key not UTF-8), 0x0200,
// 0x0900 (database cannot be opened) or 0x0B00 (store, sync or close fails).
int VLIBCListDBSet(const char *szDbPath, const char *szKey, const VLIBC_SZLIST *pList, int fHidden);

// Reads back what VLIBCListDBSet stored under the same key and flag: a new
// list (caller frees). Null with 0x2000 when the key is absent, 0x0900 when
// the database cannot be opened, 0x0A00 when reading fails, or the codes of
// VLIBCListDBUnpack and of the key conversion.
VLIBC_SZLIST *VLIBCListDBGet(const char *szDbPath, const char *szKey, int fHidden);
