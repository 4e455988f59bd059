/*
 * Renames a path with rename and returns its 0 or -1 unchanged.
 */
#include <cstdio>

#include "vlibc_lines.h"

int VLIBCFileRename(const char *szOld, const char *szNew) { return rename(szOld, szNew); }
