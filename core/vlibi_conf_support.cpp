/*
 * Runs a shell command and reads its output into a zeroed 8-byte buffer; output that begins with
 * "yes" in any case gives 1.
 */
#include "vlibi_conf_support.h"

#include <strings.h>

#include "vlibc_exec.h"
#include "vlibc_log.h"

namespace {
// Up to 7 characters of the answer are read.
constexpr int kAnswerBufSize = 8;
}  // namespace

int VLIBIConfAskYes(const char *szCmd) {
    char szAnswer[kAnswerBufSize] = {0};
    // A command that cannot be run counts as no.
    if (VLIBCRunShellRead(szCmd, szAnswer, sizeof szAnswer) < 0) {
        VLOG(LOG_ERR, "Failed to popen cmd = '%s', errno=%m", szCmd);
        return 0;
    }
    // The zeroed buffer keeps output shorter than three bytes from matching.
    return 0 == strncasecmp(szAnswer, "yes", 3) ? 1 : 0;
}
