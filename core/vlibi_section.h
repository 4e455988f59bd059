// Shared pieces of the section readers and writers.
#pragma once

#include <cstddef>

#include "vlibc_guard.h"

struct VLIBC_SZHASH;

// Splits a body line at its first '=' into a trimmed key and a trimmed
// value, terminating both inside the line (which is modified). Returns true
// for a pair; false when the line has no '=' or the key is empty.
bool VLIBISectionSplitPair(char *line, size_t n, char **key, char **value);

// Reads the pairs of the section szSection of szFile into a new hash held by
// *pHash. Returns the number of pairs; -1 with 0x2200 when the section is
// missing or has no pairs, the code of the allocation or that of
// VLIBCFileGetSection.
int VLIBISectionLoadPairs(const char *szFile, const char *szSection, VLIBCSzHashGuard *pHash);
