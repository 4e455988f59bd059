// Method: the plain forms work on the caller's texts directly (they are
// only read). The caseless form upper-cases both texts into scratch copies
// with ICU's UTF-8 case mapping, so that "ß" and "SS" or "é" and "É" compare
// as the users of the web UI expect; text that is not valid UTF-8 cannot be
// upper-cased and therefore never matches caselessly.
#include "vlibi_line_match.h"

#include <cstdlib>
#include <cstring>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include "vlibc_lines.h"

namespace {

// The root-locale case map, opened on first use and kept for the life of
// the process. A failed open (out of memory) is not remembered, so a later
// call tries again.
UCaseMap *root_case_map(void) {
    static UCaseMap *s_map = nullptr;
    if (nullptr == s_map) {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap *map = ucasemap_open("", 0, &status);
        if (0 != U_FAILURE(status)) {
            ucasemap_close(map);
            return nullptr;
        }
        s_map = map;
    }
    return s_map;
}

// True when text is well-formed UTF-8. ICU's case mapping passes ill-formed
// bytes through instead of failing, so they have to be found first.
bool valid_utf8(const char *text, size_t len) {
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(len);
    const auto *s = reinterpret_cast<const uint8_t *>(text);
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// Returns a malloc'ed upper-cased copy of text, or null. *pNoMem tells a
// failed allocation from text that cannot be converted.
char *upper_copy(const char *text, bool *pNoMem) {
    UCaseMap *map = root_case_map();
    if (nullptr == map) {
        *pNoMem = true;
        return nullptr;
    }
    size_t len = strlen(text);
    if (len > INT32_MAX / 4 || !valid_utf8(text, len)) return nullptr;
    // Upper-casing rarely grows a text; start with room for some growth and
    // redo the mapping once with the exact size when that was not enough.
    int32_t cap = static_cast<int32_t>(len + len / 2 + 8);
    char *out = nullptr;
    int32_t n = 0;
    for (int pass = 0; pass < 2; ++pass) {
        out = static_cast<char *>(malloc(static_cast<size_t>(cap)));
        if (nullptr == out) {
            *pNoMem = true;
            return nullptr;
        }
        UErrorCode status = U_ZERO_ERROR;
        n = ucasemap_utf8ToUpper(map, out, cap, text, static_cast<int32_t>(len), &status);
        if (0 != U_SUCCESS(status) && n < cap) break;
        free(out);
        out = nullptr;
        if (U_BUFFER_OVERFLOW_ERROR != status && U_STRING_NOT_TERMINATED_WARNING != status) return nullptr;
        cap = n + 1;
    }
    if (nullptr == out) return nullptr;
    out[n] = '\0';
    return out;
}

int match_plain(const char *line, const char *pattern, int flags) {
    size_t plen = strlen(pattern);
    if (0 != (flags & VLIBC_LINE_MATCH_HEAD)) {
        if (0 != strncmp(line, pattern, plen)) return 0;
    }
    if (0 != (flags & VLIBC_LINE_MATCH_TAIL)) {
        size_t len = strlen(line);
        if (len > 0 && '\n' == line[len - 1]) --len;
        if (len < plen || 0 != memcmp(line + len - plen, pattern, plen)) return 0;
    }
    if (0 == (flags & (VLIBC_LINE_MATCH_HEAD | VLIBC_LINE_MATCH_TAIL))) {
        return nullptr != strstr(line, pattern) ? 1 : 0;
    }
    return 1;
}

}  // namespace

int VLIBILineMatch(const char *szLine, const char *szPattern, int flags) {
    if ('#' == szLine[0] || ';' == szLine[0]) return 0;
    if (0 == (flags & VLIBC_LINE_MATCH_CASELESS)) return match_plain(szLine, szPattern, flags);

    bool noMem = false;
    char *line = upper_copy(szLine, &noMem);
    char *pattern = (nullptr != line) ? upper_copy(szPattern, &noMem) : nullptr;
    int ret = 0;
    if (nullptr != line && nullptr != pattern) {
        ret = match_plain(line, pattern, flags);
    } else if (noMem) {
        ret = -1;
    }
    free(line);
    free(pattern);
    return ret;
}
