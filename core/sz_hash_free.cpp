/*
 * The whole hash is one allocated block, so one free releases it.
 */
#include <cstdlib>

#include "vlibc_strlist.h"

void VLIBCSzHashFree(VLIBC_SZHASH *pHash) { free(pHash); }
