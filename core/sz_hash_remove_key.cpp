#include "vlibc_strlist.h"
#include "vlibi_szhash.h"

const char *VLIBCSzHashRemoveKey(VLIBC_SZHASH *pHash, const char *szKey) {
    if (nullptr == pHash || nullptr == szKey) {
        return nullptr;
    }
    int32_t slot = VLIBISzHashLookup(pHash, szKey);
    if (slot < 0) {
        return nullptr;
    }
    // The value offset stays: it marks the slot as a tombstone and keeps the
    // removed value readable for the caller.
    pHash->slots[slot].offKey = 0;
    pHash->nRecords--;
    return VLIBISzHashStr(pHash, pHash->slots[slot].offValue);
}
