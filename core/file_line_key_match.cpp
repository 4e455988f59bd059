/*
 * Tells whether a non-comment line's trimmed key equals szKey exactly.
 */
#include <cstring>

#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibi_kv_line.h"

int VLIBCFileLineKeyMatch(char *szLine, const char *szKey) {
    if (nullptr == szLine || nullptr == szKey) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return 0;
    }
    const size_t len = strlen(szLine);
    if (VLIBIKvIsComment(szLine, len)) return 0;
    VLIBI_SPAN raw = VLIBIKvRawKey(szLine, len);
    VLIBI_SPAN key = VLIBIKvTrim(raw.p, raw.n);
    // Lengths are compared first, so a prefix does not match: "ab" against the key "abc" gives 0.
    const bool match = strlen(szKey) == key.n && 0 == memcmp(key.p, szKey, key.n);
    // Callers rely on the line being cut at its first '=' afterwards.
    char *eq = strchr(szLine, '=');
    if (nullptr != eq) *eq = '\0';
    return match ? 1 : 0;
}
