// The section names of a file's content already in memory. The content is
// only read: a name is copied out before it is added to the list, so the
// caller can go on reading the same bytes.
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"

namespace {
// Longest header line taken, newline included.
constexpr size_t kMaxHeaderLine = 1023;
}  // namespace

int VLIBCSectionsEnum(const char *buf, size_t len, VLIBC_SZLIST **ppList) {
    if ((nullptr == buf && 0 != len) || nullptr == ppList || nullptr == *ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *end = buf + len;
    for (const char *line = buf; nullptr != line && line < end;) {
        if (nullptr == (line = VLIBIKvFindLineStarting(line, end, '['))) break;
        const char *cur = line;
        line = VLIBIKvLineEnd(cur, end);
        const size_t n = static_cast<size_t>(line - cur);
        if (1 != VLIBCFileIsSectionLine(cur, n)) continue;
        if (n > kMaxHeaderLine) {
            VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        VLIBI_SPAN t = VLIBIKvTrim(cur, n);
        const char *open = static_cast<const char *>(memchr(t.p, '[', t.n));
        const char *close = static_cast<const char *>(memrchr(t.p, ']', t.n));
        if (nullptr == open || nullptr == close || close <= open) continue;
        char szName[kMaxHeaderLine + 1];
        const size_t cbName = static_cast<size_t>(close - open - 1);
        memcpy(szName, open + 1, cbName);
        szName[cbName] = '\0';
        if (VLIBCSzListPush(ppList, szName) < 0) return -1;
    }
    return (*ppList)->nItem;
}
