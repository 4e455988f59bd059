#include "vlibi_section.h"

#include <cstdint>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"

namespace {
// Room for the strings of one section: the single-value accessors read
// small sections.
constexpr int32_t kHashStringSpace = 1024;
}  // namespace

bool VLIBISectionSplitPair(char *line, size_t n, char **key, char **value) {
    char *eq = static_cast<char *>(memchr(line, '=', n));
    if (nullptr == eq) return false;
    VLIBI_SPAN k = VLIBIKvTrim(line, static_cast<size_t>(eq - line));
    if (0 == k.n) return false;
    VLIBI_SPAN v = VLIBIKvTrim(eq + 1, n - static_cast<size_t>(eq + 1 - line));
    const_cast<char *>(k.p)[k.n] = '\0';
    *key = const_cast<char *>(k.p);
    if (0 == v.n) {
        // An all-blank value is trimmed to a position past the line's end,
        // which may be the first byte of the next line: never write there.
        *eq = '\0';
        *value = eq;
    } else {
        const_cast<char *>(v.p)[v.n] = '\0';
        *value = const_cast<char *>(v.p);
    }
    return true;
}

int VLIBISectionLoadPairs(const char *szFile, const char *szSection, VLIBCSzHashGuard *pHash) {
    pHash->p = VLIBCSzHashAlloc(kHashStringSpace);
    if (nullptr == pHash->p) return -1;
    int count = VLIBCFileGetSection(szFile, szSection, &pHash->p);
    if (0 == count) {
        VLIBC_SET_ERR(VLIBC_ERR_NO_SECTION);
        return -1;
    }
    return count;
}
