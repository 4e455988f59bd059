#include <cerrno>

#include "vlibc_exec.h"
#include "vlibc_log.h"

namespace {

enum : int { EXEC_MAX_ARGS = 4, EXEC_NOT_EXECUTED = 255 };

}  // namespace

int VLIBCExec(const char *szProg, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4) {
    if (nullptr == szProg) {
        VLOG(LOG_ERR, "null program");
        VLIBC_SET_ERR(VLIBC_ERR_CHILD);
        return -1;
    }
    const char *args[EXEC_MAX_ARGS] = {szArg1, szArg2, szArg3, szArg4};
    const char *argv[EXEC_MAX_ARGS + 2] = {szProg};
    int n = 1;
    for (int i = 0; i < EXEC_MAX_ARGS && nullptr != args[i]; ++i)
        argv[n++] = args[i];
    argv[n] = nullptr;

    VLIBC_SPAWN spawn = {.szProg = szProg, .argv = argv, .flags = VLIBC_SPAWN_DETACH | VLIBC_SPAWN_ONLY_PATH};
    VLIBC_CHILD_END end = VLIBC_CHILD_NOT_STARTED;
    int ret = VLIBCRun(&spawn, &end);
    // A program that cannot be executed shows as the status 255 that its
    // child would have exited with; a child reaped elsewhere as 0.
    if (VLIBC_CHILD_NOT_EXECUTED == end) ret = EXEC_NOT_EXECUTED;
    if (VLIBC_CHILD_LOST == end) ret = 0;
    if (-1 == ret) VLIBC_SET_ERR(VLIBC_ERR_CHILD);
    return ret;
}
