/*
 * Returns a pointer into the hash's arena at the value stored for szKey, or null when either
 * argument is null or the key is absent.
 */
#include "vlibc_strlist.h"
#include "vlibi_szhash.h"

const char *VLIBCSzHashGetValue(const VLIBC_SZHASH *pHash, const char *szKey) {
    if (nullptr == pHash || nullptr == szKey) {
        return nullptr;
    }
    int32_t slot = VLIBISzHashLookup(pHash, szKey);
    return slot < 0 ? nullptr : VLIBISzHashStr(pHash, pHash->slots[slot].offValue);
}
