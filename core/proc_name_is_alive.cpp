#include <cstdio>
#include <cstring>

#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibc_shell.h"

namespace {

enum : int { ALIVE_CMD_SIZE = 4096, ALIVE_QUOTED_SIZE = 2048, ALIVE_LINE_SIZE = 1024 };

}  // namespace

int VLIBCProcNameIsAlive(const char *szPattern) {
    // A newline would make grep search for two patterns; no process line
    // holds one.
    if (nullptr == szPattern || nullptr != strchr(szPattern, '\n')) return 0;
    // The pattern is one single-quoted word behind "-e": shell syntax or a
    // leading "-" in it cannot change the pipeline.
    char quoted[ALIVE_QUOTED_SIZE];
    char cmd[ALIVE_CMD_SIZE];
    if (VLIBCShellQuote(szPattern, quoted, sizeof quoted) < 0 ||
        snprintf(cmd, sizeof cmd, "/bin/ps -A -o pid=,args= | /bin/grep -e %s | /bin/grep -v grep", quoted) >=
            static_cast<int>(sizeof cmd)) {
        VLOG(LOG_ERR, "pattern too long");
        return 0;
    }
    char line[ALIVE_LINE_SIZE];
    if (VLIBCRunShellRead(cmd, line, sizeof line) < 0) {
        VLOG(LOG_ERR, "cannot start [%s], errno=%m", cmd);
        return 0;
    }
    return nullptr != strstr(line, szPattern) ? 1 : 0;
}
