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

// Mode-16 sorts compare precomputed upper-cased UTF-16 texts: every item is
// converted once instead of twice per comparison, and a text that cannot be
// converted is found before anything moves, so the comparison handed to
// qsort is always a consistent order.
struct SortEntry {
    uint32_t off;
    int32_t len;
    const UChar *pText;
};

static int cmp_nocase(const void *pA, const void *pB, void *pCtx) {
    const auto *a = static_cast<const SortEntry *>(pA);
    const auto *b = static_cast<const SortEntry *>(pB);
    return static_cast<int>(ucol_strcoll(static_cast<const UCollator *>(pCtx), a->pText, a->len, b->pText, b->len));
}

struct SortScratch {
    SortEntry *pEntries = nullptr;
    int32_t nHeap = 0;
    ~SortScratch() {
        if (pEntries) {
            for (int32_t i = 0; i < nHeap; ++i) {
                free(const_cast<UChar *>(pEntries[i].pText));
            }
            free(pEntries);
        }
    }
};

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
    if (nullptr == scratch.pEntries) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!fDrop || pList->items[i] != pList->offEmpty) {
            scratch.pEntries[m++].off = pList->items[i];
        }
    }
    UCollator *pColl = VLIBIUnicodeCollator();
    if (nullptr == pColl) {
        return -1;
    }
    for (int32_t i = 0; i < m; ++i) {
        UChar *pOut = nullptr;
        // A zero-sized stack buffer makes every text land on the heap.
        int32_t len = VLIBIUnicodeUpper(VLIBISzListStr(pList, scratch.pEntries[i].off), nullptr, 0, &pOut);
        if (len < 0) {
            return -1;
        }
        scratch.pEntries[i].pText = pOut;
        scratch.pEntries[i].len = len;
        scratch.nHeap = i + 1;
    }
    qsort_r(scratch.pEntries, static_cast<size_t>(m), sizeof(SortEntry), cmp_nocase, pColl);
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
