/*
 * Checks that a format holds, in order, a %s key, an '=', a %s value and a newline; a null format
 * passes.
 */
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"

int VLIBCFileCheckFormat(const char *szFormat) {
    if (nullptr == szFormat) return 1;
    // Each search starts after the previous hit, so "%s=%s\n" passes while "%s\n=%s" fails.
    const char *key = strstr(szFormat, "%s");
    const char *eq = nullptr != key ? strchr(key + 2, '=') : nullptr;
    const char *value = nullptr != eq ? strstr(eq + 1, "%s") : nullptr;
    const char *nl = nullptr != value ? strchr(value + 2, '\n') : nullptr;
    if (nullptr == nl) {
        VLIBC_SET_ERR(VLIBC_ERR_MALFORMED);
        return 0;
    }
    return 1;
}
