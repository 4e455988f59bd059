/*
 * Releases a process record with free, which ignores null.
 */
#include <cstdlib>

#include "vlibc_exec.h"

void VLIBCProcInfoFree(VLIBC_PROC_INFO *pInfo) { free(pInfo); }
