/*
 * Deletes a path with remove and returns its 0 or -1 unchanged.
 */
#include <cstdio>

#include "vlibc_lines.h"

int VLIBCFileRemove(const char *szPath) { return remove(szPath); }
