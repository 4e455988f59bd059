// The pairs of one section of a file's content already in memory. The
// content is only read: the body of the section is copied once and its
// pairs are cut in that copy.
#include <cstdlib>
#include <cstring>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"
#include "vlibi_section.h"

namespace {
struct HeapText {
    char *p = nullptr;
    HeapText() = default;
    HeapText(const HeapText &) = delete;
    HeapText &operator=(const HeapText &) = delete;
    ~HeapText() { free(p); }
};
}  // namespace

int VLIBCSectionsGet(const char *buf, size_t len, const char *szSection, VLIBC_SZHASH **ppHash) {
    if ((nullptr == buf && 0 != len) || nullptr == szSection || nullptr == ppHash || nullptr == *ppHash) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *end = buf + len;
    const char *body = nullptr;
    for (const char *line = buf; nullptr != line && line < end;) {
        if (nullptr == (line = VLIBIKvFindLineStarting(line, end, '['))) break;
        const char *cur = line;
        line = VLIBIKvLineEnd(cur, end);
        if (1 == VLIBCFileMatchSection(cur, static_cast<size_t>(line - cur), szSection)) {
            body = line;
            break;
        }
    }
    if (nullptr == body) return (*ppHash)->nRecords;
    // Any line that begins with '[' ends the body, header or not.
    const char *bodyEnd = VLIBIKvFindLineStarting(body, end, '[');
    if (nullptr == bodyEnd) bodyEnd = end;
    const size_t n = static_cast<size_t>(bodyEnd - body);
    HeapText copy;
    copy.p = static_cast<char *>(malloc(n + 1));
    if (nullptr == copy.p) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    memcpy(copy.p, body, n);
    copy.p[n] = '\0';
    const char *copyEnd = copy.p + n;
    for (char *line = copy.p; line < copyEnd;) {
        char *cur = line;
        line = const_cast<char *>(VLIBIKvLineEnd(cur, copyEnd));
        char *key;
        char *value;
        // Cutting the pair in place may overwrite this line's newline, but
        // the next line's start is already known.
        if (!VLIBISectionSplitPair(cur, static_cast<size_t>(line - cur), &key, &value)) continue;
        if (VLIBCSzHashSetValue(ppHash, key, value) < 0) return -1;
    }
    return (*ppHash)->nRecords;
}
