// The crypt SDK: the reversible scrambling under which the appliance stores
// service passwords in its configuration files, and its base64 forms.
#pragma once

#include <cstddef>

// Scrambles cb bytes of pIn into pOut (cbOut >= cb; the buffers may be the
// same) with a position-dependent byte substitution. The substitution is its
// own inverse, so the same call reads back what it stored, and it maps 0 to
// 0 and every other byte to a non-zero byte, so a text stays a text.
// Returns 0; -1 with 0x0D00 for a null argument, 0x0100 when cbOut < cb.
int VEXOBufCrypt(const void *pIn, size_t cb, void *pOut, size_t cbOut);

// VEXOBufCrypt over the text and its terminating NUL: szOut needs more than
// strlen(szIn) bytes. Returns 0; -1 as VEXOBufCrypt (szOut then empty when
// cbOut > 0).
int VEXOStrCrypt(const char *szIn, char *szOut, size_t cbOut);

// VEXOStrCrypt, then base64 of the scrambled text. szOut needs at least
// (len + 2) / 3 * 4 + 1 bytes. Returns the length of the base64 text; -1 and
// an empty szOut (when cbOut > 0) on failure.
int VLIBCryptSzEncrypt(const char *szIn, char *szOut, size_t cbOut);

// Standard base64 decoder. Returns the byte count; -1 on a text that is not
// base64, a null argument or bytes that do not fit in cbOut.
int VEXOEncodingBase64Decode(const char *szIn, void *pOut, size_t cbOut);
