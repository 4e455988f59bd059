// The small string routines of the core library.
#pragma once

#include <cstdint>

#include "vlibc_strlist.h"

// Blanks are space, tab, carriage return and line feed only. Removes leading
// and trailing blanks, then one pair of enclosing double quotes when at least
// two characters are left and they begin and end with '"' (a text of exactly
// two quotes becomes empty; a lone quote stays). The result goes to szDest,
// or to the start of szText when szDest is null or szText itself.
// Returns the result's length; -1 with 0x0D00 for a null text or a szDest
// that overlaps szText without being szText.
int VLIBCStrTrimSpace(char *szText, char *szDest);

// Splits a copy of szText at every character of szDelim, keeping empty
// pieces, and appends every piece to *ppList (which may move). Returns the
// number appended; -1 with 0x0D00 (null argument), 0x0200 (the list then
// holds exactly the items it had before).
int VLIBCStrSep(const char *szText, const char *szDelim, VLIBC_SZLIST **ppList);

// As VLIBCStrSep, but empty pieces are skipped.
int VLIBCStrTok(const char *szText, const char *szDelim, VLIBC_SZLIST **ppList);

// Splits szText at the first "=", trims both halves as VLIBCStrTrimSpace and
// appends the key, then the value, to *ppList. Returns 0; -1 with 0x0D00
// (null argument, no "=", empty key) or 0x0200 (list unchanged).
int VLIBCStrSepPair(const char *szText, VLIBC_SZLIST **ppList);

// Replaces the first occurrence of szPattern in szText by szReplace, writing
// the result to szOut (cbOut bytes), or into szText itself (a buffer of
// cbOut bytes) when szOut is null. Returns 1 replaced, 0 not found (szOut
// then holds the unchanged text); -1 with 0x0D00 (null argument, negative
// size) or 0x0100 when cbOut is below
// strlen(text) - strlen(pattern) + strlen(replacement) + 1 (checked before
// searching) or, when nothing is found, below strlen(text) + 1; nothing is
// written then.
int VLIBCStrReplace(char *szText, const char *szPattern, const char *szReplace, char *szOut, int32_t cbOut);

// VLIBCStrReplace with an empty replacement.
int VLIBCStrRemove(char *szText, const char *szPattern, char *szOut, int32_t cbOut);

// Lower-cases every byte through the C library's current locale table into
// szOut (cbOut bytes), or in place when szOut is null. Returns the output;
// null with 0x0D00 for a null text or 0x0100 when cbOut is not above
// strlen(szText).
char *VLIBCStrCaseLower(char *szText, char *szOut, int32_t cbOut);

// Appends szText to the heap buffer *pszBuf of *pcbBuf bytes. A null buffer
// or a size below 1 counts as absent: a new buffer of 1024 bytes (or
// length + 1 for texts of 1023 bytes or more) is allocated and cleared. When
// the room left is below length + 1 the buffer grows to the larger of
// size + 1024 and size + length + 1. *pszBuf and *pcbBuf are updated.
// Returns 0; -1 with 0x0D00 (null address or text) or 0x0200 (buffer and
// size unchanged).
int VLIBCStrCat(char **pszBuf, int32_t *pcbBuf, const char *szText);

// Decodes ";," to ":" and ";;" to ";" into szOut (cbOut bytes), stopping
// at ";" followed by anything else. Returns the output length; -1 with
// 0x0D00 (null or identical buffers, negative size) or 0x0100 when cbOut is
// not above strlen(szText).
int VLIBCStrDecodeColon(const char *szText, char *szOut, int32_t cbOut);

// A newly allocated formatted string (caller frees with free()). Null with
// 0x0D00 (null format, logged), 0x0200 or 0x3100 (formatting failed).
char *VLIBCStrGet(const char *szFormat, ...) __attribute__((format(printf, 1, 2)));

// Writes a backslash before every character of szText into szOut (cbOut
// bytes). Returns 0; -1 with 0x0D00 (null argument, size below 1) or 0x0100
// when 2 * strlen(szText) + 1 bytes do not fit: szOut then holds as many
// whole escaped characters as fitted, terminated.
int VLIBCStrEscapeAll(const char *szText, char *szOut, int32_t cbOut);
