#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"

int VLIBCSzHash2File(FILE *fp, const char *szSection, VLIBC_SZHASH *pHash, const char *szFormat) {
    if (nullptr == szFormat) szFormat = VLIBI_KV_DEFAULT_FORMAT;
    // Besides the shape of the format, only "%s" and "%%" may appear in it
    // (it is never handed to printf), and no name, key or value may hold a
    // newline that would add a line of its own to the file.
    if (nullptr == fp || 1 != VLIBCFileCheckFormat(szFormat) || !VLIBIKvFormatUsable(szFormat) ||
        VLIBIKvHasNewline(szSection)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *base = reinterpret_cast<const char *>(pHash);
    if (nullptr != pHash) {
        for (int32_t i = 0; i < pHash->nSlots; ++i) {
            const VLIBC_SZHASH_SLOT &s = pHash->slots[i];
            if (0 == s.offKey) continue;
            if (VLIBIKvHasNewline(base + s.offKey) || (0 != s.offValue && VLIBIKvHasNewline(base + s.offValue))) {
                VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
                return -1;
            }
        }
    }
    if (nullptr != szSection && fprintf(fp, "[%s]\n", szSection) < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    if (nullptr == pHash) return 0;
    // Slot order, not the order the pairs were read in.
    for (int32_t i = 0; i < pHash->nSlots; ++i) {
        const VLIBC_SZHASH_SLOT &s = pHash->slots[i];
        if (0 == s.offKey) continue;
        const char *key = base + s.offKey;
        const char *value = (0 != s.offValue) ? base + s.offValue : "";
        if (0 != VLIBIKvWriteLine(fp, szFormat, key, strlen(key), value, strlen(value))) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    return 0;
}
