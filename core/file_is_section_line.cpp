/*
 * Tells whether a line looks like a section header: it starts with '[' and ends with ']' once
 * trailing white space is ignored.
 */
#include "vlibc_section.h"

namespace {
bool is_white(char c) {
    return ' ' == c || '\t' == c || '\n' == c || '\v' == c || '\f' == c || '\r' == c;
}
}  // namespace

int VLIBCFileIsSectionLine(const char *szLine, size_t cbLine) {
    if (nullptr == szLine || 0 == cbLine || '[' != szLine[0]) return 0;
    size_t n = cbLine;
    while (n > 0 && is_white(szLine[n - 1])) --n;
    // A lone "[" fails the n >= 2 test.
    return (n >= 2 && ']' == szLine[n - 1]) ? 1 : 0;
}
