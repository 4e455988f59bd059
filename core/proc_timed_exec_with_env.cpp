/*
 * Runs a program with the given arguments under a time limit, with VLIBC_SPAWN_DETACH set, and
 * folds how the child ended into one return value. The argument list after szfProg must end with a
 * null pointer.
 */
#include <cstdarg>

#include "vlibc_exec.h"
#include "vlibc_log.h"

namespace {

enum : int { TIMED_MAX_ARGS = 30, TIMED_NOT_EXECUTED = 255 };

}  // namespace

int VLIBCTimedExecWithEnv(uint32_t ulSecTimeout, const char *szfProg, ...) {
    VLIBC_CHECK_ARG(0 < ulSecTimeout, ulSecTimeout, -1);
    VLIBC_CHECK_ARG(((void *)0) != szfProg, 0, -1);
    VLIBC_CHECK_ARG(0 != *szfProg, 0, -1);

    // Slot 0 is the program itself. At most TIMED_MAX_ARGS more are read, and the extra slot keeps
    // room for the closing null.
    const char *argv[TIMED_MAX_ARGS + 2] = {szfProg};
    int argc = 1;
    va_list ap;
    va_start(ap, szfProg);
    for (const char *a; argc <= TIMED_MAX_ARGS && nullptr != (a = va_arg(ap, const char *));)
        argv[argc++] = a;
    va_end(ap);
    argv[argc] = nullptr;

    VLIBC_SPAWN spawn = {.szProg = szfProg, .argv = argv, .flags = VLIBC_SPAWN_DETACH, .secLimit = ulSecTimeout};
    VLIBC_CHILD_END end = VLIBC_CHILD_NOT_STARTED;
    int ret = VLIBCRun(&spawn, &end);
    switch (end) {
        // A child that never ran gives 255.
        case VLIBC_CHILD_NOT_EXECUTED:
            ret = TIMED_NOT_EXECUTED;
            break;
        case VLIBC_CHILD_TIMED_OUT:
            // Reported through the code alone.
            VLIBC_SET_ERR(VLIBC_ERR_TIMEOUT);
            // A timeout returns 0 with VLIBC_ERR_TIMEOUT set, and a lost child returns plain 0.
            return 0;
        case VLIBC_CHILD_LOST:
            ret = 0;
            break;
        default:
            break;
    }
    // -1 here comes from VLIBCRun itself.
    if (-1 == ret) VLIBC_SET_ERR(VLIBC_ERR_CHILD);
    return ret;
}
