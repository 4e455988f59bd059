#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"

namespace {
// Longest header line taken, newline included.
constexpr size_t kMaxHeaderLine = 1023;
}

int VLIBCFileEnumSection(const char *szFile, VLIBC_SZLIST **ppList) {
    if (nullptr == szFile || nullptr == ppList || nullptr == *ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBIFileBuf file;
    if (0 != file.loadPath(szFile)) return -1;
    const char *end = file.p + file.n;
    for (char *line = file.p; line < end;) {
        if (nullptr == (line = const_cast<char *>(VLIBIKvFindLineStarting(line, end, '[')))) break;
        char *cur = line;
        line = const_cast<char *>(VLIBIKvLineEnd(cur, end));
        const size_t len = static_cast<size_t>(line - cur);
        if ('[' != cur[0] || 1 != VLIBCFileIsSectionLine(cur, len)) continue;
        if (len > kMaxHeaderLine) {
            VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        VLIBI_SPAN t = VLIBIKvTrim(cur, len);
        const char *open = static_cast<const char *>(memchr(t.p, '[', t.n));
        const char *close = static_cast<const char *>(memrchr(t.p, ']', t.n));
        if (nullptr == open || nullptr == close || close <= open) continue;
        const_cast<char *>(close)[0] = '\0';
        if (VLIBCSzListPush(ppList, open + 1) < 0) return -1;
    }
    return (*ppList)->nItem;
}
