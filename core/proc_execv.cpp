/*
 * Starts a program with the given vector. With blWait it waits and returns the runner's result;
 * otherwise it returns 0 once the child runs.
 */
#include "vlibc_exec.h"
#include "vlibc_log.h"

int VLIBCExecv(const char *szProg, char *const argv[], int blWait) {
    if (nullptr == szProg || nullptr == argv) {
        VLOG(LOG_ERR, "null program or argument vector");
        return -1;
    }
    VLIBC_SPAWN spawn = {.szProg = szProg, .argv = argv};
    if (0 != blWait) return VLIBCRun(&spawn);
    VLIBC_CHILD child;
    if (0 != VLIBCSpawn(&spawn, &child)) return -1;
    // The caller reaps this one itself.
    child.proc.release();
    return 0;
}
