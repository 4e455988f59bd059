// Shared pieces of the section readers and writers.
#pragma once

#include <cstddef>

struct VLIBC_SZHASH;

// Splits a body line at its first '=' into a trimmed key and a trimmed
// value, terminating both inside the line (which is modified). Returns true
// for a pair; false when the line has no '=' or the key is empty.
bool VLIBISectionSplitPair(char *line, size_t n, char **key, char **value);
