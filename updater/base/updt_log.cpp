// The update log: a short history of runs, one time-stamped line each.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "updt_status.h"
#include "vlibc_error.h"

namespace {
enum : uint32_t { TIME_STAMP_SIZE = 64, LOG_LINE_EXTRA = 24 };
}

void UPDTLogTrim(void)
{
    struct stat64 st;
    if (stat64(UPDT_LOG_FILE, &st) != 0) {
        return;
    }
    if (st.st_size > (off_t)UPDT_LOG_TRIM_SIZE) {
        VLIBCErrorLogClear(UPDT_LOG_FILE);
    }
}

void UPDTLog(const char *szMessage)
{
    if (!szMessage) {
        return;
    }
    char szTime[TIME_STAMP_SIZE] = {};
    time_t now = time(nullptr);
    struct tm tmLocal;
    if (localtime_r(&now, &tmLocal)) {
        if (strftime(szTime, sizeof(szTime), "%Y/%m/%d %H:%M:%S", &tmLocal) == 0) {
            szTime[0] = '\0';
        }
    }
    // The time stamp is at most 19 characters of the 24 reserved beside the
    // message; the line is sized from both so nothing is ever cut.
    size_t cbLine = strlen(szMessage) + strlen(szTime) + LOG_LINE_EXTRA;
    char *szLine = (char *)malloc(cbLine);
    if (!szLine) {
        return;
    }
    snprintf(szLine, cbLine, "%s\t%s", szTime, szMessage);
    VLIBCErrorLogSet(UPDT_LOG_FILE, szLine);
    free(szLine);
}
