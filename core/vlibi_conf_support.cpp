#include "vlibi_conf_support.h"

#include <cerrno>
#include <cstdio>
#include <strings.h>

#include "vlibc_log.h"

namespace {
// Up to 7 characters of the answer are read.
constexpr int kAnswerBufSize = 8;
}

int VLIBIConfAskYes(const char *szCmd) {
    FILE *fp = popen(szCmd, "re");
    if (nullptr == fp) {
        VLOG(LOG_ERR, "Failed to popen cmd = '%s', errno=%m", szCmd);
        return 0;
    }
    char szAnswer[kAnswerBufSize] = {0};
    if (nullptr == fgets(szAnswer, sizeof szAnswer, fp)) szAnswer[0] = '\0';
    pclose(fp);
    return 0 == strncasecmp(szAnswer, "yes", 3) ? 1 : 0;
}
