// Packed lists come back from database files, which anything may have
// written: every size and offset is checked before the bytes become a list,
// so that no item can point outside the block or past its last terminator.
#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibc_io.h"

VLIBC_SZLIST *VLIBCListDBUnpack(const void *pPacked, int32_t cbPacked) {
    VLIBC_CHECK_ARG(nullptr != pPacked, pPacked, nullptr);
    // Header plus the empty string at least.
    VLIBC_CHECK_ARG(cbPacked > VLIBC_SZLIST_HEADER, cbPacked, nullptr);
    const auto *b = static_cast<const unsigned char *>(pPacked);
    const int64_t cbTotal = static_cast<int32_t>(VLIBCGetLE32(b + 0));
    const int64_t nItem = static_cast<int32_t>(VLIBCGetLE32(b + 4));
    const int64_t cbFree = static_cast<int32_t>(VLIBCGetLE32(b + 8));
    const int32_t sortMode = static_cast<int32_t>(VLIBCGetLE32(b + 12));
    const int64_t offStrings = VLIBCGetLE32(b + 16);
    const int64_t offEmpty = VLIBCGetLE32(b + 20);

    VLIBC_CHECK_ARG(cbTotal == cbPacked, cbTotal, nullptr);
    VLIBC_CHECK_ARG(nItem >= 0 && cbFree >= 0, nItem, nullptr);
    VLIBC_CHECK_ARG(VLIBC_SZLIST_HEADER + 4 * nItem + cbFree == offStrings, offStrings, nullptr);
    VLIBC_CHECK_ARG(offStrings <= cbTotal, offStrings, nullptr);
    VLIBC_CHECK_ARG(offEmpty == cbTotal - 1 && 0 == b[offEmpty], offEmpty, nullptr);
    VLIBC_CHECK_ARG(VLIBC_SZLIST_UNSORTED == sortMode || VLIBC_SZLIST_SORT_BYTES == sortMode ||
                        VLIBC_SZLIST_SORT_NOCASE == sortMode,
                    sortMode, nullptr);
    for (int64_t i = 0; i < nItem; ++i) {
        const int64_t off = VLIBCGetLE32(b + VLIBC_SZLIST_HEADER + 4 * i);
        // Every string ends at the latest on the block's last byte, which is 0.
        VLIBC_CHECK_ARG(off == offEmpty || (off >= offStrings && off < cbTotal), off, nullptr);
    }

    auto *pList = static_cast<VLIBC_SZLIST *>(malloc(static_cast<size_t>(cbTotal)));
    if (nullptr == pList) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    memcpy(pList, b, static_cast<size_t>(cbTotal));
    pList->cbTotal = static_cast<int32_t>(cbTotal);
    pList->nItem = static_cast<int32_t>(nItem);
    pList->cbFree = static_cast<int32_t>(cbFree);
    pList->sortMode = sortMode;
    pList->offStrings = static_cast<uint32_t>(offStrings);
    pList->offEmpty = static_cast<uint32_t>(offEmpty);
    for (int64_t i = 0; i < nItem; ++i) {
        pList->items[i] = VLIBCGetLE32(b + VLIBC_SZLIST_HEADER + 4 * i);
    }
    return pList;
}
