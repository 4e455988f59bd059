/*
 * Looks up one key of one section of a file and copies its value into the caller's buffer, which
 * is always NUL-terminated.
 */
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_section.h"

int VLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue,
                             size_t cbValue) {
    VLIBC_CHECK_ARG(((void *)0) != szFile, szFile, -1);
    VLIBC_CHECK_ARG(((void *)0) != szSection, szSection, -1);
    VLIBC_CHECK_ARG(((void *)0) != szKey, szKey, -1);
    VLIBC_CHECK_ARG(((void *)0) != szValue, szValue, -1);
    VLIBC_CHECK_ARG(0 < cbValue, cbValue, -1);
    VLIBCSzHashGuard hash;
    if (VLIBISectionLoadPairs(szFile, szSection, &hash) < 0) return -1;
    const char *value = VLIBCSzHashGetValue(hash.p, szKey);
    // A key absent from the section is a not-found error, not an empty value.
    if (nullptr == value) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return -1;
    }
    // Longer values are cut to the buffer, as callers expect.
    size_t len = strlen(value);
    // At most cbValue - 1 bytes are copied, leaving room for the terminator. For example, cbValue
    // 4 with value "abcdef" gives "abc".
    if (len > cbValue - 1) len = cbValue - 1;
    memcpy(szValue, value, len);
    szValue[len] = '\0';
    return 0;
}
