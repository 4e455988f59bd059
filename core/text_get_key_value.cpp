/*
 * Looks up szKey among the key-value lines of a text buffer and copies its value, with a
 * terminator, into szValue. Returns the bytes needed including the terminator, 0 with
 * VLIBC_ERR_NOT_FOUND when no value decides, or -1 on bad arguments or a small buffer. A null
 * szValue with cbValue 0 only reports the size.
 */
#include <cstring>

#include "vlibc_file.h"
#include "vlibc_file_text.h"
#include "vlibc_log.h"
#include "vlibi_kv_line.h"

int VLIBCTextGetKeyValue(const char *buf, size_t len, const char *szKey, char *szValue, size_t cbValue, int flags) {
    if ((nullptr == buf && 0 != len) || nullptr == szKey || flags < 0 || (nullptr == szValue && 0 != cbValue)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const size_t keyLen = strlen(szKey);
    // By default the first key line decides, even when it has no value; VLIBC_KV_LAST_WINS takes
    // the last key line that has one.
    const bool lastWins = 0 != (flags & VLIBC_KV_LAST_WINS);
    // The value that decides, as a range of the text.
    VLIBI_SPAN found = {nullptr, 0};
    const char *end = buf + len;
    const char *next = nullptr;
    for (const char *line = VLIBIKvFindKeyLine(buf, end, szKey, keyLen, &next); nullptr != line;
         line = VLIBIKvFindKeyLine(next, end, szKey, keyLen, &next)) {
        VLIBI_SPAN v;
        if (VLIBIKvLineValue(line, static_cast<size_t>(next - line), &v)) {
            found = v;
            if (!lastWins) break;
        } else if (!lastWins) {
            // The first key line decides, and it has no value.
            break;
        }
    }
    const size_t needed = (nullptr != found.p) ? found.n + 1 : 0;
    // A found value of 5 bytes needs a cbValue of at least 6, and nothing is copied otherwise.
    if (nullptr != szValue && needed > cbValue) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (nullptr == found.p) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    if (nullptr != szValue) {
        memcpy(szValue, found.p, found.n);
        szValue[found.n] = '\0';
    }
    return static_cast<int>(needed);
}
