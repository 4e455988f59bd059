// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), used
// where binary or free text must sit on one line of a configuration file.
#pragma once

#include <cstddef>

// Encodes cbIn bytes of pIn into szOut (cbOut bytes, NUL-terminated); an
// empty input gives an empty text. Returns the text length; -1 with 0x0D00
// for a null argument, 0x0100 when cbOut is below (cbIn + 2) / 3 * 4 + 1
// (szOut then holds an empty text when cbOut > 0).
int VLIBCBase64Encode(const void *pIn, size_t cbIn, char *szOut, size_t cbOut);

// Decodes szIn into pOut (cbOut bytes). The text must be whole groups of
// four characters of the alphabet, padding only at the end; no blanks.
// Returns the byte count; -1 with 0x0D00 for a null argument, 0x4000 for a
// text that is not base64, 0x0100 when the bytes do not fit.
int VLIBCBase64Decode(const char *szIn, void *pOut, size_t cbOut);
