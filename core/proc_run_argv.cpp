#include "vlibc_exec.h"

int VLIBCRunArgv(const char *const argv[], int fdOut) {
    VLIBC_SPAWN spawn = {nullptr != argv ? argv[0] : nullptr, argv, fdOut, -1, 0, 0};
    return VLIBCRun(&spawn);
}
