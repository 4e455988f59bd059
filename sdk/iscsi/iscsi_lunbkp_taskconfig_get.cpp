/*
 * Reads LUN backup task settings from LUNBKP_TASK_CONF under a shared, non-blocking lock. The
 * single-task and many-task readers share the same helpers: start_config clears the output and
 * checks the name before any read, and finish_config turns the read count and pairs into a result.
 * Four text values are copied without truncation, and two integers default to -1.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "vexo_iscsi.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// Copies the value of szKey (absent: empty). False when it does not fit.
bool copy_value(const VLIBC_SZHASH *pHash, const char *szKey, char *szOut, size_t cbOut) {
    // Absent keys count as success. A value that does not fit returns false and leaves szOut
    // unchanged.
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
int32_t int_value(const VLIBC_SZHASH *pHash, const char *szKey, int32_t fallback) {
    // For example, "12" gives 12, while "12x", "" and "3000000000" all give the fallback, either
    // through the range test or through ERANGE.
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

// Clears *pConfig and names it after szTask. False (code set) when the
// name does not fit.
bool start_config(const char *szTask, LUNBKP_TASK_CONFIG *pConfig) {
    // The config is cleared before the name check, so a caller sees zeroed fields even when the
    // name is too long.
    memset(pConfig, 0, sizeof(*pConfig));
    if (strlen(szTask) >= sizeof(pConfig->szTask)) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    memcpy(pConfig->szTask, szTask, strlen(szTask) + 1);
    return true;
}

// Fills *pConfig from the n pairs read for szTask (n < 0: the read failed).
// Returns 0; -1 (logged, code set) otherwise.
int finish_config(const char *szTask, int n, const VLIBC_SZHASH *pHash, LUNBKP_TASK_CONFIG *pConfig) {
    // On failure, *pConfig may already hold the strings copied before the one that was too long.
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
        // Absent or non-numeric values leave -1 in both fields.
        pConfig->scheduleId = int_value(pHash, "schedule_id", -1);
        pConfig->destType = int_value(pHash, "dest_type", -1);
        return 0;
    }
    return -1;
}

}  // namespace

int iscsi_lunbkp_taskconfig_get(const char *szTask, LUNBKP_TASK_CONFIG *pConfig) {
    VLIBC_CHECK_ARG(nullptr != szTask, szTask, -1);
    VLIBC_CHECK_ARG(nullptr != pConfig, pConfig, -1);
    if (!start_config(szTask, pConfig)) {
        return -1;
    }

    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
    if (nullptr == pHash) {
        return -1;
    }
    // The lock is released right after the read, before any parsing, so it is held only for the
    // file access.
    if (0 != VLIBCFileLock(VLIBC_LOCK_LUNBKPTASK | VLIBC_LOCK_SH_NB, 5)) {
        VLOG_LIBERR("Failed to lock lunbkp task file");
        VLIBCSzHashFree(pHash);
        return -1;
    }
    int n = VLIBCFileGetSection(LUNBKP_TASK_CONF, szTask, &pHash);
    VLIBCFileUnlock(VLIBC_LOCK_LUNBKPTASK);
    int ret = finish_config(szTask, n, pHash, pConfig);
    VLIBCSzHashFree(pHash);
    return ret;
}

// Method: one lock and one read of the task file for all the tasks; each
// task then gets what its own iscsi_lunbkp_taskconfig_get would give.
int iscsi_lunbkp_taskconfig_get_many(const char *const *pszTasks, int nTasks, LUNBKP_TASK_CONFIG *pConfigs,
                                     int *pResults) {
    // Every argument, including each name, is checked before any output is written.
    VLIBC_CHECK_ARG(nTasks >= 0, nTasks, -1);
    VLIBC_CHECK_ARG(0 == nTasks || (nullptr != pszTasks && nullptr != pConfigs && nullptr != pResults), nTasks, -1);
    for (int i = 0; i < nTasks; ++i) {
        VLIBC_CHECK_ARG(nullptr != pszTasks[i], i, -1);
    }
    // Results are preset to -1, so every early return below leaves all entries marked as failed.
    for (int i = 0; i < nTasks; ++i) {
        pResults[i] = -1;
    }
    if (0 == nTasks) {
        return 0;
    }
    // The array is value-initialised to nulls, which lets the guard free a partly filled array.
    // The guard also copes with a failed allocation.
    std::unique_ptr<VLIBC_SZHASH *[]> owned(new (std::nothrow) VLIBC_SZHASH *[static_cast<size_t>(nTasks)]());
    VLIBC_SZHASH **hashes = owned.get();
    struct guard {
        VLIBC_SZHASH **h;
        int n;
        ~guard() {
            for (int i = 0; nullptr != h && i < n; ++i) {
                VLIBCSzHashFree(h[i]);
            }
        }
    } g{hashes, nTasks};
    if (nullptr == hashes) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (int i = 0; i < nTasks; ++i) {
        if (nullptr == (hashes[i] = VLIBCSzHashAlloc(0))) {
            return -1;
        }
    }
    if (0 != VLIBCFileLock(VLIBC_LOCK_LUNBKPTASK | VLIBC_LOCK_SH_NB, 5)) {
        VLOG_LIBERR("Failed to lock lunbkp task file");
        return -1;
    }
    // One read fills every hash. If it fails (rc < 0), each task goes through the read-failure
    // path. Otherwise each hash's nRecords serves as that task's count, and zero means not found.
    int rc = VLIBCFileGetSections(LUNBKP_TASK_CONF, pszTasks, nTasks, hashes);
    VLIBCFileUnlock(VLIBC_LOCK_LUNBKPTASK);
    int ret = 0;
    for (int i = 0; i < nTasks; ++i) {
        // A name that does not fit keeps its preset -1. The return value is -1 if any task failed,
        // although the tasks that succeeded are still filled in.
        if (start_config(pszTasks[i], &pConfigs[i])) {
            pResults[i] = finish_config(pszTasks[i], rc < 0 ? -1 : hashes[i]->nRecords, hashes[i], &pConfigs[i]);
        }
        if (0 != pResults[i]) {
            ret = -1;
        }
    }
    return ret;
}
