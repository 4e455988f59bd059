#include "vlibi_section.h"

#include <cstring>

#include "vlibi_kv_line.h"

bool VLIBISectionSplitPair(char *line, size_t n, char **key, char **value) {
    char *eq = static_cast<char *>(memchr(line, '=', n));
    if (nullptr == eq) return false;
    VLIBI_SPAN k = VLIBIKvTrim(line, static_cast<size_t>(eq - line));
    if (0 == k.n) return false;
    VLIBI_SPAN v = VLIBIKvTrim(eq + 1, n - static_cast<size_t>(eq + 1 - line));
    // Both ends lie inside the line: the key ends at or before '=', the
    // value at or before the line's own end.
    const_cast<char *>(k.p)[k.n] = '\0';
    const_cast<char *>(v.p)[v.n] = '\0';
    *key = const_cast<char *>(k.p);
    *value = const_cast<char *>(v.p);
    return true;
}
