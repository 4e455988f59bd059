#include <cstring>

#include "vlibc_guard.h"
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
    VLIBIFileBuf file;
    if (0 != file.loadPath(szFile)) return -1;
    const char *end = file.p + file.n;
    bool inSection = false;
    for (char *line = file.p; line < end;) {
        // Until the header is found only lines that begin with '[' matter.
        if (!inSection && nullptr == (line = const_cast<char *>(VLIBIKvFindLineStarting(line, end, '[')))) break;
        char *cur = line;
        line = const_cast<char *>(VLIBIKvLineEnd(cur, end));
        const size_t len = static_cast<size_t>(line - cur);
        if (!inSection) {
            inSection = ('[' == cur[0] && 1 == VLIBCFileMatchSection(cur, len, szSection));
            continue;
        }
        // Any line that begins with '[' ends the body, header or not.
        if ('[' == cur[0]) break;
        char *key;
        char *value;
        // Cutting the pair in place may overwrite this line's newline, but
        // the next line's start is already known.
        if (!VLIBISectionSplitPair(cur, len, &key, &value)) continue;
        if (VLIBCSzHashSetValue(ppHash, key, value) < 0) return -1;
    }
    return (*ppHash)->nRecords;
}
