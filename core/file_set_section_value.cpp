#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {
constexpr int32_t kHashStringSpace = 1024;
}

int VLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey, const char *szValue,
                             const char *szFormat) {
    VLIBC_CHECK_ARG(((void *)0) != szFile, szFile, -1);
    VLIBC_CHECK_ARG(((void *)0) != szSection, szSection, -1);
    VLIBC_CHECK_ARG(((void *)0) != szKey, szKey, -1);
    VLIBC_CHECK_ARG(((void *)0) != szValue, szValue, -1);
    VLIBC_CHECK_ARG(NULL != szFormat, szFormat, -1);
    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(kHashStringSpace);
    if (nullptr == pHash) return -1;
    int rc = -1;
    int count = VLIBCFileGetSection(szFile, szSection, &pHash);
    if (0 == count) {
        // Only an existing section with pairs is changed here; a new one is
        // written with VLIBCFileAddSection.
        VLIBC_SET_ERR(VLIBC_ERR_NO_SECTION);
    } else if (count > 0 && VLIBCSzHashSetValue(&pHash, szKey, szValue) >= 0 &&
               1 == VLIBCFileSetSection(szFile, szSection, nullptr, pHash, szFormat)) {
        rc = 0;
    }
    VLIBCSzHashFree(pHash);
    return rc;
}
