// The list keeps offsets, not addresses, so packing is a copy whose header
// and item words are written out little-endian.
#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibc_io.h"

// Returns a malloc'd copy of cbList bytes, which must equal pList->cbTotal. The strings are copied
// as they are, while the six header words at byte offsets 0 to 20 and each item word are rewritten
// little-endian.
void *VLIBCListDBPack(const VLIBC_SZLIST *pList, int32_t cbList) {
    VLIBC_CHECK_ARG(nullptr != pList, pList, nullptr);
    VLIBC_CHECK_ARG(cbList == pList->cbTotal, cbList, nullptr);
    auto *pPacked = static_cast<unsigned char *>(malloc(static_cast<size_t>(cbList)));
    if (nullptr == pPacked) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    memcpy(pPacked, pList, static_cast<size_t>(cbList));
    VLIBCPutLE32(pPacked + 0, static_cast<uint32_t>(pList->cbTotal));
    VLIBCPutLE32(pPacked + 4, static_cast<uint32_t>(pList->nItem));
    VLIBCPutLE32(pPacked + 8, static_cast<uint32_t>(pList->cbFree));
    VLIBCPutLE32(pPacked + 12, static_cast<uint32_t>(pList->sortMode));
    VLIBCPutLE32(pPacked + 16, pList->offStrings);
    VLIBCPutLE32(pPacked + 20, pList->offEmpty);
    // Item i lies at VLIBC_SZLIST_HEADER + 4*i, so item 2 lies 8 bytes past the header.
    for (int32_t i = 0; i < pList->nItem; ++i) {
        VLIBCPutLE32(pPacked + VLIBC_SZLIST_HEADER + 4 * i, pList->items[i]);
    }
    return pPacked;
}
