#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {
constexpr int32_t kHashStringSpace = 1024;
}

int VLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue,
                             size_t cbValue) {
    VLIBC_CHECK_ARG(((void *)0) != szFile, szFile, -1);
    VLIBC_CHECK_ARG(((void *)0) != szSection, szSection, -1);
    VLIBC_CHECK_ARG(((void *)0) != szKey, szKey, -1);
    VLIBC_CHECK_ARG(((void *)0) != szValue, szValue, -1);
    VLIBC_CHECK_ARG(0 < cbValue, cbValue, -1);
    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(kHashStringSpace);
    if (nullptr == pHash) return -1;
    int rc = -1;
    int count = VLIBCFileGetSection(szFile, szSection, &pHash);
    if (0 == count) {
        VLIBC_SET_ERR(VLIBC_ERR_NO_SECTION);
    } else if (count > 0) {
        const char *value = VLIBCSzHashGetValue(pHash, szKey);
        if (nullptr == value) {
            VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        } else {
            // Longer values are cut to the buffer, as callers expect.
            size_t len = strlen(value);
            if (len > cbValue - 1) len = cbValue - 1;
            memcpy(szValue, value, len);
            szValue[len] = '\0';
            rc = 0;
        }
    }
    VLIBCSzHashFree(pHash);
    return rc;
}
