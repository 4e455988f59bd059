/*
 * Returns 1 when the first cbLine bytes of a line are the header of szSection, 0 when they are
 * not, and -1 for null arguments.
 */
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"

namespace {
bool is_white(char c) {
    return ' ' == c || '\t' == c || '\n' == c || '\v' == c || '\f' == c || '\r' == c;
}
}  // namespace

int VLIBCFileMatchSection(const char *szLine, size_t cbLine, const char *szSection) {
    if (nullptr == szLine || nullptr == szSection) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const size_t n = strlen(szSection);
    // "[" name "]" and nothing but white space after it.
    if (cbLine < n + 2 || '[' != szLine[0] || 0 != memcmp(szLine + 1, szSection, n) || ']' != szLine[n + 1]) {
        return 0;
    }
    for (size_t i = n + 2; i < cbLine; ++i) {
        if (!is_white(szLine[i])) return 0;
    }
    return 1;
}
