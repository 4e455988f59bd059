/*
 * Encodes bytes as padded base64 into a caller's string and returns its length without the
 * terminator, or -1 with the error set.
 */
#include <cstdint>

#include "vlibc_base64.h"
#include "vlibc_log.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int VLIBCBase64Encode(const void *pIn, size_t cbIn, char *szOut, size_t cbOut)
{
    VLIBC_CHECK_ARG(nullptr != szOut, szOut, -1);
    VLIBC_CHECK_ARG(nullptr != pIn || 0 == cbIn, pIn, -1);
    // Compared as a quotient so that a huge cbIn cannot wrap the product.
    const size_t nGroups = cbIn / 3 + (0 != cbIn % 3 ? 1 : 0);
    // Each group of up to three bytes takes four characters, plus one byte for the terminator: 4
    // input bytes are 2 groups and need a cbOut of at least 9.
    if (0 == cbOut || nGroups > (cbOut - 1) / 4) {
        if (0 != cbOut) {
            szOut[0] = '\0';
        }
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    const auto *p = static_cast<const uint8_t *>(pIn);
    size_t o = 0;
    for (size_t i = 0; i < cbIn; i += 3) {
        const size_t left = cbIn - i;
        const uint32_t v = (static_cast<uint32_t>(p[i]) << 16) | (left > 1 ? static_cast<uint32_t>(p[i + 1]) << 8 : 0U) |
                           (left > 2 ? static_cast<uint32_t>(p[i + 2]) : 0U);
        szOut[o++] = kAlphabet[(v >> 18) & 0x3F];
        szOut[o++] = kAlphabet[(v >> 12) & 0x3F];
        // A final group of one byte ends in two =, and a final group of two bytes ends in one =.
        szOut[o++] = left > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        szOut[o++] = left > 2 ? kAlphabet[v & 0x3F] : '=';
    }
    szOut[o] = '\0';
    return static_cast<int>(o);
}
