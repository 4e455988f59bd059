// The splitting shared by VLIBCStrSep and VLIBCStrTok.
#pragma once

#include "vlibc_strlist.h"

// Splits a copy of szText at every character of szDelim and appends the
// pieces (the empty ones only when fKeepEmpty) to *ppList. Returns the number
// appended; -1 with 0x0D00 or 0x0200, the list then holding exactly the
// items it had before.
int VLIBIStrSplit(const char *szText, const char *szDelim, VLIBC_SZLIST **ppList, bool fKeepEmpty);
