/*
 * Matches pLine up to pEnd by briefly writing a NUL at pEnd and then restoring that byte.
 */
#include "vlibc_lines.h"

int VLIBCFileLineMatchRange(char *pLine, char *pEnd, const char *szPattern, int flags) {
    const char saved = *pEnd;
    *pEnd = '\0';
    int ret = VLIBCFileLineMatch(pLine, szPattern, flags);
    *pEnd = saved;
    return ret;
}
