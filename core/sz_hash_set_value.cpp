// The key and the value may point into the hash itself (a value read back
// with VLIBCSzHashGetValue and stored under another key): the old block is
// therefore freed only after the new record has been copied.
#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szhash.h"

int VLIBCSzHashSetValue(VLIBC_SZHASH **ppHash, const char *szKey, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != ppHash, ppHash, -1);
    VLIBC_CHECK_ARG(nullptr != *ppHash, *ppHash, -1);
    VLIBC_CHECK_ARG(nullptr != szKey, szKey, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, szValue, -1);

    VLIBC_SZHASH *pHash = *ppHash;
    const uint32_t cbValue = static_cast<uint32_t>(strlen(szValue) + 1);
    int32_t slot = VLIBISzHashPlace(pHash, szKey);

    if (slot >= 0 && 0 != pHash->slots[slot].offKey) {
        char *szOld = VLIBISzHashStr(pHash, pHash->slots[slot].offValue);
        if (cbValue <= strlen(szOld) + 1) {
            memmove(szOld, szValue, cbValue);
            return slot;
        }
        VLIBC_SZHASH *pNew = VLIBISzHashGrow(pHash, cbValue);
        if (nullptr == pNew) {
            return -1;
        }
        if (pNew != pHash) {
            slot = VLIBISzHashLookup(pNew, szKey);
        }
        uint32_t off = pNew->offNext;
        memcpy(VLIBISzHashStr(pNew, off), szValue, cbValue);
        pNew->slots[slot].offValue = off;
        pNew->offNext += cbValue;
        pNew->cbFree -= static_cast<int32_t>(cbValue);
        if (pNew != pHash) {
            free(pHash);
            *ppHash = pNew;
        }
        return slot;
    }

    const uint32_t cbKey = static_cast<uint32_t>(strlen(szKey) + 1);
    VLIBC_SZHASH *pNew = VLIBISzHashGrow(pHash, static_cast<int64_t>(cbKey) + cbValue);
    if (nullptr == pNew) {
        return -1;
    }
    if (pNew != pHash || slot < 0) {
        slot = VLIBISzHashPlace(pNew, szKey);
    }
    if (slot < 0) {
        // Only a table without a single free slot gets here, which growth
        // rules out; fail rather than overwrite a live record.
        if (pNew != pHash) {
            free(pNew);
        }
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    VLIBISzHashStore(pNew, slot, szKey, cbKey, szValue, cbValue);
    if (pNew != pHash) {
        free(pHash);
        *ppHash = pNew;
    }
    return slot;
}
