// UpdateBackupSched: the scheduler tasks of the backup tasks get the current
// command of their task and may run beside other runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup_task_files.h"
#include "updt_config.h"
#include "vexosched.h"
#include "vexoschedsetter.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

enum : size_t { SCHEDULE_ID_SIZE = 1024 };

// The decimal number of szText when it is one and above 0; else 0.
int32_t positive_id(const char *szText)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(szText, &end, 10);
    if (end == szText || '\0' != *end || 0 != errno || v <= 0 || v > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(v);
}

}  // namespace

int UpdateBackupSchedSetting(const char *szFile, const char *szProgram, const char *szPattern)
{
    VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
    if (nullptr == pList) {
        VLOG(LOG_ERR, "Out of memory.");
        return -1;
    }
    if (VLIBCFileEnumSection(szFile, &pList) <= 0) {
        VLIBCSzListFree(pList);
        return 0;
    }
    int ret = 0;
    for (int32_t i = 0; i < pList->nItem; ++i) {
        const char *szSection = VLIBCSzListGet(pList, i);
        char szId[SCHEDULE_ID_SIZE];
        if (0 != VLIBCFileGetSectionValue(szFile, szSection, BACKUP_TASK_KEY_SCHEDULE_ID, szId, sizeof(szId))) {
            continue;
        }
        const int32_t id = positive_id(szId);
        if (0 == id) {
            continue;
        }
        VEXO_SCHED_TASK *pTask = sched_task_alloc();
        if (nullptr == pTask) {
            VLOG(LOG_ERR, "Failed to malloc task");
            ret = -1;
            break;
        }
        if (0 != sched_task_load(id, pTask)) {
            VLOG(LOG_ERR, "Failed to load schedule.");
            sched_task_free(pTask);
            ret = -1;
            break;
        }
        char szCmd[BACKUP_CMD_SIZE];
        if (BackupTaskCommand(szCmd, sizeof(szCmd), szPattern, szProgram, szSection) < 0) {
            sched_task_free(pTask);
            continue;
        }
        sched_task_set_cmd(pTask, szCmd);
        sched_task_set_can_run_task_same_time(pTask, 1);
        sched_task_set_can_run_app_same_time(pTask, 1);
        if (0 != sched_task_save(pTask)) {
            VLOG(LOG_ERR, "Save task failed. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(),
                 VLIBCErrGetFile() ? VLIBCErrGetFile() : "", (int)VLIBCErrGetLine());
        }
        sched_task_free(pTask);
    }
    VLIBCSzListFree(pList);
    return ret;
}

int UpdateBackupSched(void)
{
    static const char *const kFailures[] = {
        "UpdateBackupSchedSetting() failed, local backup.",
        "UpdateBackupSchedSetting() failed, network backup.",
        "UpdateBackupSchedSetting() failed, s3 backup",
        "UpdateBackupSchedSetting() failed, lun backup",
    };
    for (size_t i = 0; i < sizeof(kBackupTaskFiles) / sizeof(kBackupTaskFiles[0]); ++i) {
        const BACKUP_TASK_FILE &f = kBackupTaskFiles[i];
        if (0 != UpdateBackupSchedSetting(f.szFile, f.szProgram, f.szPattern)) {
            VLOG(LOG_ERR, "%s", kFailures[i]);
        }
    }
    return 0;
}
