// Quoting for the few places that need a shell (a redirection, a pipeline):
// every value that comes from outside the program is inserted through this.
#pragma once

#include <cstddef>

// Writes `in` as one single-quoted shell word into out (cbOut bytes):
// 'it'\''s' for it's. The word can hold blanks, quotes, ';', "$(...)",
// backticks and newlines without changing the command it is pasted into.
// Returns the length written, or -1 with 0x0D00 for a null argument and
// 0x0100 when out is too small (out is then an empty string).
int VLIBCShellQuote(const char *in, char *out, size_t cbOut);
