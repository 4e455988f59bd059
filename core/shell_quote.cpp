/*
 * Wraps the input in single quotes for a POSIX shell, writing each quote inside it as '\''.
 * Returns the output length, or -1 with an empty output when it does not fit.
 */
#include "vlibc_shell.h"

#include <cstring>

#include "vlibc_log.h"

int VLIBCShellQuote(const char *in, char *out, size_t cbOut) {
    if (nullptr == in || nullptr == out || 0 == cbOut) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    size_t n = 0;
    auto put = [&](const char *s, size_t len) {
        // Using >= keeps one byte for the terminator: with cbOut 4, input "a" becomes 'a' (n 3)
        // and still fits.
        if (n + len >= cbOut) return false;
        memcpy(out + n, s, len);
        n += len;
        return true;
    };
    bool ok = put("'", 1);
    for (const char *p = in; ok && '\0' != *p; ++p)
        ok = ('\'' == *p) ? put("'\\''", 4) : put(p, 1);
    ok = ok && put("'", 1);
    if (!ok) {
        out[0] = '\0';
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    out[n] = '\0';
    return static_cast<int>(n);
}
