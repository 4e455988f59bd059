// Unicode helpers of the core library: the process's collator and the
// case-insensitive comparison used by sorted lists (mode 16) and line
// matching.
#pragma once

#include <cstdint>

#include <unicode/ucol.h>
#include <unicode/utypes.h>

// Room for short strings on the stack; longer ones go to the heap.
enum : int32_t { VLIBI_UNICODE_STACK_CHARS = 256 };

// The collator of the system's language, opened on first use and kept for
// the life of the process. Null with 0x0900 when ICU cannot open it.
UCollator *VLIBIUnicodeCollator(void);

// Converts UTF-8 sz to upper-cased UTF-16. The result goes to pStack
// (cchStack UChars) when it fits, else to a heap block; *ppOut receives
// where it is (the caller frees it when it is not pStack). Returns its
// length in UChars; -1 with 0x8000 (not UTF-8, ICU failure) or 0x0200.
int32_t VLIBIUnicodeUpper(const char *sz, UChar *pStack, int32_t cchStack, UChar **ppOut);

// Compares two UTF-8 strings case-insensitively: both upper-cased as UTF-16
// and collated. Returns -1, 0 or 1; -2 on error (0x0D00 null argument,
// 0x0200, 0x8000).
int VLIBIUnicodeCaseCompare(const char *szA, const char *szB);
