/*
 * Removes szPath with unlink, returning its 0 or -1 with errno as unlink left it.
 */
#include <unistd.h>

#include "vlibc_lines.h"

int VLIBCFileUnlink(const char *szPath) { return unlink(szPath); }
