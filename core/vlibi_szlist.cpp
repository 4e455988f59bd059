// The string area grows downwards from the end of the block while the item
// table grows upwards; cbFree is the gap between them. The first string
// stored ends on the block's last byte, so its terminator doubles as the
// shared empty string that placeholders point to.
#include "vlibi_szlist.h"

#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibi_unicode.h"

uint32_t VLIBISzListStoreString(VLIBC_SZLIST *pList, const char *sz, uint32_t cb) {
    pList->offStrings -= cb;
    memcpy(VLIBISzListStr(pList, pList->offStrings), sz, cb);
    pList->cbFree -= static_cast<int32_t>(cb);
    return pList->offStrings;
}

VLIBC_SZLIST *VLIBISzListReserve(VLIBC_SZLIST *pList, int64_t need) {
    if (pList->cbFree >= need) {
        return pList;
    }
    // Expansion copies only the live strings, so the free bytes of the new
    // block are its size less the header, the table and those strings.
    int64_t cbLive = 0;
    for (int32_t i = 0; i < pList->nItem; ++i) {
        if (pList->items[i] != pList->offEmpty) {
            cbLive += static_cast<int64_t>(strlen(VLIBISzListItem(pList, i))) + 1;
        }
    }
    const int64_t cbFixed = VLIBC_SZLIST_HEADER + 4 * static_cast<int64_t>(pList->nItem) + cbLive;
    int64_t cbTotal = pList->cbTotal;
    do {
        cbTotal *= 2;
    } while (cbTotal - cbFixed < need && cbTotal <= INT32_MAX);
    if (cbTotal > INT32_MAX) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *pNew = static_cast<VLIBC_SZLIST *>(malloc(static_cast<size_t>(cbTotal)));
    if (nullptr == pNew) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pNew->cbTotal = static_cast<int32_t>(cbTotal);
    pNew->nItem = pList->nItem;
    pNew->sortMode = pList->sortMode;
    pNew->offStrings = static_cast<uint32_t>(cbTotal);
    pNew->offEmpty = static_cast<uint32_t>(cbTotal - 1);
    pNew->cbFree = static_cast<int32_t>(cbTotal - VLIBC_SZLIST_HEADER - 4 * static_cast<int64_t>(pList->nItem));
    VLIBISzListStr(pNew, pNew->offEmpty)[0] = '\0';
    for (int32_t i = 0; i < pList->nItem; ++i) {
        if (pList->items[i] == pList->offEmpty) {
            pNew->items[i] = pNew->offEmpty;
            continue;
        }
        const char *sz = VLIBISzListItem(pList, i);
        pNew->items[i] = VLIBISzListStoreString(pNew, sz, static_cast<uint32_t>(strlen(sz) + 1));
    }
    return pNew;
}

int VLIBISzListCompare(int32_t mode, const char *szA, const char *szB) {
    if (VLIBC_SZLIST_SORT_NOCASE == mode) {
        return VLIBIUnicodeCaseCompare(szA, szB);
    }
    int r = strcmp(szA, szB);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t VLIBISzListSearch(const VLIBC_SZLIST *pList, int32_t mode, const char *sz, bool *pFound) {
    int32_t lo = 0;
    int32_t hi = pList->nItem - 1;
    *pFound = false;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int r = VLIBISzListCompare(mode, sz, VLIBISzListItem(pList, mid));
        if (-2 == r) {
            break;
        }
        if (r < 0) {
            hi = mid - 1;
        } else if (r > 0) {
            lo = mid + 1;
        } else {
            *pFound = true;
            return mid;
        }
    }
    return lo;
}

int32_t VLIBISzListLocate(const VLIBC_SZLIST *pList, int32_t mode, const char *sz) {
    if (0 != mode && pList->sortMode == mode) {
        bool fFound = false;
        int32_t idx = VLIBISzListSearch(pList, mode, sz, &fFound);
        return fFound ? idx : -1;
    }
    if (VLIBC_SZLIST_SORT_NOCASE != mode) {
        // The common scan: plain strcmp, with no call per item through the
        // mode dispatch.
        const char *base = reinterpret_cast<const char *>(pList);
        for (int32_t i = 0; i < pList->nItem; ++i) {
            if (0 == strcmp(sz, base + pList->items[i])) {
                return i;
            }
        }
        return -1;
    }
    for (int32_t i = 0; i < pList->nItem; ++i) {
        if (0 == VLIBIUnicodeCaseCompare(sz, VLIBISzListItem(pList, i))) {
            return i;
        }
    }
    return -1;
}

void VLIBISzListTruncate(VLIBC_SZLIST *pList, int32_t n) {
    if (n >= 0 && n < pList->nItem) {
        pList->cbFree += 4 * (pList->nItem - n);
        pList->nItem = n;
    }
}

int32_t VLIBISzListDropPlaceholders(VLIBC_SZLIST *pList) {
    int32_t j = 0;
    for (int32_t i = 0; i < pList->nItem; ++i) {
        if (pList->items[i] != pList->offEmpty) {
            pList->items[j++] = pList->items[i];
        }
    }
    VLIBISzListTruncate(pList, j);
    return j;
}

// Mode-16 sorts compare collation keys: every item is upper-cased and
// turned into its collator sort key once (comparing two keys with strcmp
// gives the collator's own answer), instead of converting both texts on
// every comparison. A text that cannot be converted is found before anything
// moves, so the comparison handed to qsort is always a consistent order.
struct SortEntry {
    uint32_t off;     // the item
    size_t offKey;    // its sort key in the key arena
};

static int cmp_keys(const void *pA, const void *pB, void *pCtx) {
    const char *keys = static_cast<const char *>(pCtx);
    return strcmp(keys + static_cast<const SortEntry *>(pA)->offKey, keys + static_cast<const SortEntry *>(pB)->offKey);
}

struct SortScratch {
    SortEntry *pEntries = nullptr;
    uint8_t *pKeys = nullptr;
    ~SortScratch() {
        free(pEntries);
        free(pKeys);
    }
};

// Appends the sort key of sz to the key arena; returns false (code set) when
// the text cannot be converted or the arena cannot grow.
static bool append_sort_key(const UCollator *pColl, const char *sz, SortScratch *pScratch, size_t *pcbUsed,
                            size_t *pcbCap) {
    UChar stackBuf[VLIBI_UNICODE_STACK_CHARS];
    UChar *pUpper = nullptr;
    int32_t len = VLIBIUnicodeUpper(sz, stackBuf, VLIBI_UNICODE_STACK_CHARS, &pUpper);
    if (len < 0) {
        return false;
    }
    bool ok = true;
    for (;;) {
        size_t room = *pcbCap - *pcbUsed;
        int32_t cbRoom = room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room);
        int32_t cbKey = ucol_getSortKey(pColl, pUpper, len, pScratch->pKeys + *pcbUsed, cbRoom);
        if (cbKey <= 0) {
            VLIBC_SET_ERR(VLIBC_ERR_UNICODE);
            ok = false;
            break;
        }
        if (cbKey <= cbRoom) {
            *pcbUsed += static_cast<size_t>(cbKey);
            break;
        }
        size_t cbNew = *pcbCap * 2 > *pcbUsed + static_cast<size_t>(cbKey) ? *pcbCap * 2 : *pcbUsed + static_cast<size_t>(cbKey);
        auto *pNew = static_cast<uint8_t *>(realloc(pScratch->pKeys, cbNew));
        if (nullptr == pNew) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            ok = false;
            break;
        }
        pScratch->pKeys = pNew;
        *pcbCap = cbNew;
    }
    if (pUpper != stackBuf) {
        free(pUpper);
    }
    return ok;
}

static int cmp_offsets(const void *pA, const void *pB, void *pCtx) {
    const char *base = static_cast<const char *>(pCtx);
    return strcmp(base + *static_cast<const uint32_t *>(pA), base + *static_cast<const uint32_t *>(pB));
}

int VLIBISzListSortItems(VLIBC_SZLIST *pList, int32_t mode, bool fDrop) {
    if (VLIBC_SZLIST_SORT_NOCASE != mode) {
        // Byte order needs nothing but the table itself: sort it in place.
        if (fDrop) {
            VLIBISzListDropPlaceholders(pList);
        }
        if (pList->nItem > 1) {
            qsort_r(pList->items, static_cast<size_t>(pList->nItem), sizeof(uint32_t), cmp_offsets, pList);
        }
        return 0;
    }
    const int32_t n = pList->nItem;
    if (n <= 0) {
        return 0;
    }
    SortScratch scratch;
    scratch.pEntries = static_cast<SortEntry *>(calloc(static_cast<size_t>(n), sizeof(SortEntry)));
    size_t cbCap = static_cast<size_t>(n) * 32;
    scratch.pKeys = static_cast<uint8_t *>(malloc(cbCap));
    if (nullptr == scratch.pEntries || nullptr == scratch.pKeys) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    UCollator *pColl = VLIBIUnicodeCollator();
    if (nullptr == pColl) {
        return -1;
    }
    int32_t m = 0;
    size_t cbUsed = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (fDrop && pList->items[i] == pList->offEmpty) {
            continue;
        }
        scratch.pEntries[m].off = pList->items[i];
        scratch.pEntries[m].offKey = cbUsed;
        if (!append_sort_key(pColl, VLIBISzListItem(pList, i), &scratch, &cbUsed, &cbCap)) {
            return -1;
        }
        ++m;
    }
    qsort_r(scratch.pEntries, static_cast<size_t>(m), sizeof(SortEntry), cmp_keys, scratch.pKeys);
    for (int32_t i = 0; i < m; ++i) {
        pList->items[i] = scratch.pEntries[i].off;
    }
    VLIBISzListTruncate(pList, m);
    return 0;
}

VLIBC_SZLIST *VLIBISzListClone(const VLIBC_SZLIST *pList) {
    auto *pNew = static_cast<VLIBC_SZLIST *>(malloc(static_cast<size_t>(pList->cbTotal)));
    if (nullptr == pNew) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    memcpy(pNew, pList, static_cast<size_t>(pList->cbTotal));
    return pNew;
}
