#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"
#include "vlibi_section.h"

int VLIBCFileGetSection(const char *szFile, const char *szSection, VLIBC_SZHASH **ppHash) {
    if (nullptr == szFile || nullptr == szSection || nullptr == ppHash || nullptr == *ppHash) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    FILE *fp = fopen(szFile, "re");
    if (nullptr == fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBIStreamGuard in(fp);
    VLIBILineBuf line;
    ssize_t n;
    bool inSection = false;
    while ((n = line.read(fp)) >= 0) {
        const size_t len = static_cast<size_t>(n);
        if (!inSection) {
            inSection = (1 == VLIBCFileMatchSection(line.buf, len, szSection));
            continue;
        }
        // Any line that begins with '[' ends the body, header or not.
        if (len > 0 && '[' == line.buf[0]) break;
        char *key;
        char *value;
        if (!VLIBISectionSplitPair(line.buf, len, &key, &value)) continue;
        if (VLIBCSzHashSetValue(ppHash, key, value) < 0) return -1;
    }
    if (ferror(fp)) {
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    return (*ppHash)->nRecords;
}
