/*
 * Releases a result block; free does nothing when given null.
 */
#include <cstdlib>

#include "vlibc_error.h"

void VLIBCMResultFree(VLIBC_MRESULT *pMResult) { free(pMResult); }
