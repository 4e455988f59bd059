/*
 * Decodes standard base64 text, using + and / with = padding, into a caller's buffer and returns
 * the number of bytes written, or -1 with the error set. Each four-character group yields three
 * bytes, or fewer when the final group ends in padding. Empty input writes nothing and returns 0.
 */
#include <cstdint>
#include <cstring>

#include "vlibc_base64.h"
#include "vlibc_log.h"

static int sextet(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if ('+' == c) {
        return 62;
    }
    if ('/' == c) {
        return 63;
    }
    return -1;
}

int VLIBCBase64Decode(const char *szIn, void *pOut, size_t cbOut)
{
    VLIBC_CHECK_ARG(nullptr != szIn, szIn, -1);
    VLIBC_CHECK_ARG(nullptr != pOut || 0 == cbOut, pOut, -1);
    const size_t len = strlen(szIn);
    if (0 != len % 4) {
        VLIBC_SET_ERR(VLIBC_ERR_MALFORMED);
        return -1;
    }
    auto *out = static_cast<uint8_t *>(pOut);
    size_t o = 0;
    for (size_t i = 0; i < len; i += 4) {
        const bool last = i + 4 == len;
        int s[4];
        size_t nPad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = szIn[i + k];
            // = counts as padding only in the last group and only in its third or fourth place, so
            // a final group ending in == writes one byte and one ending in = writes two.
            if ('=' == c && last && k >= 2) {
                s[k] = 0;
                ++nPad;
                continue;
            }
            // A data character after padding, or padding anywhere else.
            s[k] = 0 == nPad ? sextet(c) : -1;
            if (s[k] < 0) {
                VLIBC_SET_ERR(VLIBC_ERR_MALFORMED);
                return -1;
            }
        }
        const uint32_t v = (static_cast<uint32_t>(s[0]) << 18) | (static_cast<uint32_t>(s[1]) << 12) |
                           (static_cast<uint32_t>(s[2]) << 6) | static_cast<uint32_t>(s[3]);
        const size_t n = 3 - nPad;
        // o never exceeds cbOut, so cbOut - o cannot wrap. The check runs before each group is
        // copied, so a short buffer fails without anything being written past its end.
        if (n > cbOut - o) {
            VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        const uint8_t b[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        memcpy(out + o, b, n);
        o += n;
    }
    return static_cast<int>(o);
}
