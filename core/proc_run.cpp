/*
 * Spawns, then waits; *pEnd gets the child's end even when spawning fails.
 */
#include "vlibc_exec.h"

int VLIBCRun(const VLIBC_SPAWN *pSpawn, VLIBC_CHILD_END *pEnd) {
    VLIBC_CHILD child;
    int ret = (0 == VLIBCSpawn(pSpawn, &child)) ? VLIBCChildWait(&child) : -1;
    if (nullptr != pEnd) *pEnd = child.end;
    return ret;
}
