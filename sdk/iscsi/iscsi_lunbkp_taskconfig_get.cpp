#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vexo_iscsi.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// Copies the value of szKey (absent: empty). False when it does not fit.
bool copy_value(const VLIBC_SZHASH *pHash, const char *szKey, char *szOut, size_t cbOut)
{
    const char *szValue = VLIBCSzHashGetValue(pHash, szKey);
    if (nullptr == szValue) {
        szOut[0] = '\0';
        return true;
    }
    size_t len = strlen(szValue);
    if (len >= cbOut) {
        return false;
    }
    memcpy(szOut, szValue, len + 1);
    return true;
}

// A signed decimal value of szKey; fallback when absent or not a number.
int32_t int_value(const VLIBC_SZHASH *pHash, const char *szKey, int32_t fallback)
{
    const char *szValue = VLIBCSzHashGetValue(pHash, szKey);
    if (nullptr == szValue || '\0' == szValue[0]) {
        return fallback;
    }
    char *end = nullptr;
    errno = 0;
    long v = strtol(szValue, &end, 10);
    if (0 != errno || '\0' != *end || v < INT32_MIN || v > INT32_MAX) {
        return fallback;
    }
    return static_cast<int32_t>(v);
}

}  // namespace

int iscsi_lunbkp_taskconfig_get(const char *szTask, LUNBKP_TASK_CONFIG *pConfig)
{
    VLIBC_CHECK_ARG(nullptr != szTask, szTask, -1);
    VLIBC_CHECK_ARG(nullptr != pConfig, pConfig, -1);
    memset(pConfig, 0, sizeof(*pConfig));
    if (strlen(szTask) >= sizeof(pConfig->szTask)) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(pConfig->szTask, szTask, strlen(szTask) + 1);

    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
    if (nullptr == pHash) {
        return -1;
    }
    int ret = -1;
    if (0 != VLIBCFileLock(VLIBC_LOCK_LUNBKPTASK | VLIBC_LOCK_SH_NB, 5)) {
        VLOG_LIBERR("Failed to lock lunbkp task file");
        VLIBCSzHashFree(pHash);
        return -1;
    }
    int n = VLIBCFileGetSection(LUNBKP_TASK_CONF, szTask, &pHash);
    VLIBCFileUnlock(VLIBC_LOCK_LUNBKPTASK);
    if (n < 0) {
        VLOG_LIBERR("Failed to read task [%s] from %s", szTask, LUNBKP_TASK_CONF);
    } else if (0 == n) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
    } else if (!copy_value(pHash, "lun_name", pConfig->szLunName, sizeof(pConfig->szLunName)) ||
               !copy_value(pHash, "bkp_server", pConfig->szBkpServer, sizeof(pConfig->szBkpServer)) ||
               !copy_value(pHash, "bkp_ip", pConfig->szBkpIp, sizeof(pConfig->szBkpIp)) ||
               !copy_value(pHash, "bkp_dest", pConfig->szBkpDest, sizeof(pConfig->szBkpDest))) {
        VLOG(LOG_ERR, "Value too long in task [%s] of %s", szTask, LUNBKP_TASK_CONF);
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
    } else {
        pConfig->scheduleId = int_value(pHash, "schedule_id", -1);
        pConfig->destType = int_value(pHash, "dest_type", -1);
        ret = 0;
    }
    VLIBCSzHashFree(pHash);
    return ret;
}
