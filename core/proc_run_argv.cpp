/*
 * Runs argv[0] with argv, its output into fdOut, and waits.
 */
#include "vlibc_exec.h"

int VLIBCRunArgv(const char *const argv[], int fdOut) {
    VLIBC_SPAWN spawn = {.szProg = nullptr != argv ? argv[0] : nullptr, .argv = argv, .fdOut = fdOut};
    return VLIBCRun(&spawn);
}
