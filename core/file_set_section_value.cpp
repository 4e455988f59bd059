/*
 * Sets one key of an existing section by loading its pairs into a hash, setting the key there and
 * writing the whole hash back; returns 0 or -1.
 */
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_section.h"

int VLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey, const char *szValue,
                             const char *szFormat) {
    VLIBC_CHECK_ARG(((void *)0) != szFile, szFile, -1);
    VLIBC_CHECK_ARG(((void *)0) != szSection, szSection, -1);
    VLIBC_CHECK_ARG(((void *)0) != szKey, szKey, -1);
    VLIBC_CHECK_ARG(((void *)0) != szValue, szValue, -1);
    VLIBC_CHECK_ARG(NULL != szFormat, szFormat, -1);
    // Only an existing section with pairs is changed here; a new one is
    // written with VLIBCFileAddSection.
    VLIBCSzHashGuard hash;
    if (VLIBISectionLoadPairs(szFile, szSection, &hash) < 0) return -1;
    // The hash is passed by address because setting a value may move it, and only a result of 1
    // counts as success.
    if (VLIBCSzHashSetValue(&hash.p, szKey, szValue) < 0 ||
        1 != VLIBCFileSetSection(szFile, szSection, nullptr, hash.p, szFormat)) {
        return -1;
    }
    return 0;
}
