// Method: the process list is filtered by grep in a shell pipeline, whose
// output lands in a scratch file. The file is created exclusively under a
// unique name (mkostemp) and handed to the shell as its standard output by
// descriptor, so no name under /tmp, planted link or not, decides where the
// output goes. The caller's pattern enters the command as one single-quoted
// word behind "-e", so neither shell syntax nor a leading "-" in it can
// change what runs. The list is asked for in the one form that both the
// appliance's busybox ps and procps' ps accept: every process, the pid
// first, the whole command line, no header line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibc_shell.h"
#include "vlibi_line_edit.h"

namespace {

enum : int { PS_CMD_SIZE = 4096, PS_QUOTED_SIZE = 2048, PS_TMP_SIZE = 64, PS_SELF_SIZE = PS_QUOTED_SIZE + 16 };

// Runs szCmd with /bin/sh, its standard output into fdOut and its other
// standard streams on "/dev/null". Returns the exit status, or -1.
int run_into(const char *szCmd, int fdOut) {
    const char *argv[] = {"sh", "-c", szCmd, nullptr};
    VLIBC_SPAWN spawn = {.szProg = "/bin/sh", .argv = argv, .fdOut = fdOut};
    return VLIBCRun(&spawn);
}

}  // namespace

int VLIBCPs(const char *szPattern, int *pPids, int cPids) {
    VLIBC_CHECK_ARG(nullptr != szPattern, 0, -1);
    VLIBC_CHECK_ARG(0 <= cPids, cPids, -1);
    VLIBC_CHECK_ARG(nullptr != pPids || 0 == cPids, 0, -1);
    // grep reads a newline as the start of a second pattern; no line of the
    // process list holds one, so such a pattern is refused.
    VLIBC_CHECK_ARG(nullptr == strchr(szPattern, '\n'), 0, -1);

    char quoted[PS_QUOTED_SIZE];
    char cmd[PS_CMD_SIZE];
    if (VLIBCShellQuote(szPattern, quoted, sizeof quoted) < 0 ||
        snprintf(cmd, sizeof cmd, "/bin/ps -A -o pid=,args= | /bin/grep -e %s 2>&1", quoted) >=
            static_cast<int>(sizeof cmd)) {
        VLOG(LOG_ERR, "pattern too long");
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    char tmp[PS_TMP_SIZE];
    (void)snprintf(tmp, sizeof tmp, "/tmp/tempVLIBCPs%u.XXXXXX", static_cast<unsigned>(getpid()));
    VLIBCFdGuard fd(mkostemp(tmp, O_CLOEXEC));
    if (fd.fd < 0) {
        VLOG(LOG_ERR, "mkstemp(%s) failed, errno=%m", tmp);
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    // The name is only needed while creating it; the output is read back
    // through the descriptor.
    unlink(tmp);
    // grep's status 1 only says nothing matched; a pipeline that could not
    // run, was killed or whose grep failed must not read as "no process".
    int rc = run_into(cmd, fd.fd);
    if (rc < 0 || rc > 1) {
        VLOG(LOG_ERR, "cmd [%s] failed, ret = %d", cmd, rc);
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }

    if (lseek(fd.fd, 0, SEEK_SET) < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    VLIBCFileGuard in(fdopen(fd.fd, "r"));
    if (nullptr == in.fp) {
        VLOG(LOG_ERR, "fdopen failed, errno=%m");
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    fd.release();

    // The search itself shows up in the list, as the grep and as the shell
    // that runs the pipeline; its lines are not counted.
    char self1[PS_SELF_SIZE], self2[PS_SELF_SIZE], self3[PS_SELF_SIZE], self4[PS_SELF_SIZE];
    (void)snprintf(self1, sizeof self1, "grep %s", szPattern);
    (void)snprintf(self2, sizeof self2, "grep '%s'", szPattern);
    (void)snprintf(self3, sizeof self3, "grep -e %s", szPattern);
    (void)snprintf(self4, sizeof self4, "grep -e %s", quoted);
    // Whole lines: a long command line must not count twice.
    char *line = nullptr;
    size_t cap = 0;
    int count = 0;
    while (getline(&line, &cap, in.fp) >= 0) {
        if (nullptr != strstr(line, self1) || nullptr != strstr(line, self2) || nullptr != strstr(line, self3) ||
            nullptr != strstr(line, self4)) {
            continue;
        }
        if (count < cPids) {
            int pid = 0;
            const char *p = line + strcspn(line, "0123456789");
            pPids[count] = (1 == sscanf(p, "%d", &pid)) ? pid : 0;
        }
        ++count;
    }
    free(line);
    if (0 != ferror(in.fp)) {
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    return count;
}
