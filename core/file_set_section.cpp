/*
 * Rejects a null hash as a bad argument, then passes every argument to VLIBCFileModifySection with
 * 1 as its mode and returns its result.
 */
#include "vlibc_log.h"
#include "vlibc_section.h"

int VLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewSection, VLIBC_SZHASH *pHash,
                        const char *szFormat) {
    if (nullptr == pHash) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    return VLIBCFileModifySection(szFile, szSection, szNewSection, pHash, 1, szFormat);
}
