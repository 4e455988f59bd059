// UpdateBackupTasks: the crontab job of every backup task becomes a
// scheduler task, and the task's section records the scheduler id
// (schedule_id, -1 for a task without a job).
//
// The result is 0 when every task was handled and -1 when moving one of them
// failed, so the runner reports a failure only when there was one.
#include <cstdio>
#include <cstring>

#include "backup_task_files.h"
#include "updt_config.h"
#include "vexo_iscsi.h"
#include "vexo_schedule.h"
#include "vexosched.h"
#include "vexoschedgetter.h"
#include "vexoschedsetter.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

struct KIND_APP {
    const char *szApp;
    const char *szAction;
};

// By kind number 0 to 4.
const KIND_APP kKindApps[] = {
    {"VEXO.XUI.BackupApp.LocalBackup", "#tree:leaf_usbbkp#"},
    {"VEXO.XUI.BackupApp.NetBackup", "#netbackup:netbkp_subject#"},
    {"VEXO.XUI.BackupApp.S3Backup", "#netbackup:netbkp_s3_main_subject#"},
    {"VEXO.XUI.BackupApp.LUNBackup", "#lunbkp:local_lunbkp#"},
    {"VEXO.XUI.BackupApp.LUNBackup", "#lunbkp:net_lunbkp#"},
};

#define LOG_SCHED_ERR(msg)                                                                                      \
    VLOG(LOG_ERR, msg " [0x%04X %s:%d]", (unsigned)VLIBCErrGet(), VLIBCErrGetFile() ? VLIBCErrGetFile() : "", \
         (int)VLIBCErrGetLine())

// Moves the crontab job of one task. Returns 0; -1 on failure (logged).
int move_task(const char *szCmd, const char *szFile, const char *szSection, int32_t kind)
{
    int32_t id = -1;
    VEXOSCHEDULE sch;
    memset(&sch, 0, sizeof(sch));
    if (1 == VEXOScheduleGet(szCmd, &sch)) {
        VEXO_SCHED_TASK *pTask = sched_task_alloc();
        if (nullptr == pTask) {
            LOG_SCHED_ERR("Failed to new task.");
            return -1;
        }
        char szWeek[VEXO_SCHED_WEEK_SIZE];
        for (int d = 0; d < 7; ++d) {
            szWeek[d] = (sch.dayMask & (1 << d)) ? '1' : '0';
        }
        szWeek[7] = '\0';
        sched_task_set_id(pTask, -1);
        sched_task_set_cmd(pTask, szCmd);
        sched_task_set_state(pTask, VEXO_SCHED_STATE_ENABLED);
        sched_task_set_name(pTask, szSection);
        sched_task_set_app_name(pTask, "#backup:app_name#");
        sched_task_set_app(pTask, kKindApps[kind].szApp);
        sched_task_set_action(pTask, kKindApps[kind].szAction);
        sched_task_set_week(pTask, szWeek);
        sched_task_set_type_weekly(pTask);
        sched_task_set_run_hour(pTask, static_cast<uint32_t>(sch.startHour));
        sched_task_set_run_min(pTask, static_cast<uint32_t>(sch.minute));
        if (sch.lastHour > 0) {
            sched_task_set_last_work_hour(pTask, static_cast<uint32_t>(sch.lastHour));
        }
        if (sch.repeatInterval > 0) {
            sched_task_set_repeat_hour(pTask, static_cast<uint32_t>(sch.repeatInterval));
        }
        sched_task_set_can_run_app_same_time(pTask, 1);
        sched_task_set_can_run_task_same_time(pTask, 1);
        sched_task_set_can_run_from_ui(pTask, 0);
        sched_task_set_owner(pTask, 0);
        sched_task_set_can_edit_name(pTask, 0);
        sched_task_set_can_edit_owner(pTask, 0);
        if (0 != sched_task_save(pTask)) {
            LOG_SCHED_ERR("Save task failed.");
            sched_task_free(pTask);
            return -1;
        }
        if (0 != sched_task_get_id(pTask, &id)) {
            LOG_SCHED_ERR("Get schedule id failed.");
            sched_task_free(pTask);
            return -1;
        }
        sched_task_free(pTask);
        VEXOScheduleRemove(szCmd);
    }
    char szId[16];
    snprintf(szId, sizeof(szId), "%ld", static_cast<long>(id));
    if (0 != VLIBCFileSetSectionValue(szFile, szSection, BACKUP_TASK_KEY_SCHEDULE_ID, szId, BACKUP_TASK_LINE_FORMAT)) {
        VLOG(LOG_ERR, "VLIBCFileSetSectionValue() failed!! task=[%s], vexoerr=[0x%04X]", szSection, (unsigned)VLIBCErrGet());
        return -1;
    }
    if (BACKUP_KIND_LUN_LOCAL == kind || BACKUP_KIND_LUN_NETWORK == kind) {
        if (0 != VLIBCFileSetSectionValue(szFile, szSection, "dest_type", BACKUP_KIND_LUN_LOCAL == kind ? "0" : "1",
                                          BACKUP_TASK_LINE_FORMAT)) {
            VLOG(LOG_ERR, "VLIBCFileSetSectionValue() failed!! task=[%s], vexoerr=[0x%04X]", szSection,
                 (unsigned)VLIBCErrGet());
        }
    }
    return 0;
}

}  // namespace

int UpdateBackupTasks(void)
{
    int ret = 0;
    for (const BACKUP_TASK_FILE &f : kBackupTaskFiles) {
        VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
        if (nullptr == pList) {
            return -1;
        }
        if (VLIBCFileEnumSection(f.szFile, &pList) < 0) {
            VLIBCSzListFree(pList);
            continue;
        }
        for (int32_t i = 0; i < pList->nItem; ++i) {
            const char *szSection = VLIBCSzListGet(pList, i);
            int32_t kind = f.kind;
            if (BACKUP_KIND_LUN_LOCAL == f.kind) {
                LUNBKP_TASK_CONFIG cfg;
                if (0 != iscsi_lunbkp_taskconfig_get(szSection, &cfg)) {
                    VLOG(LOG_ERR, "Failed to get task config, task = %s", szSection);
                    continue;
                }
                kind = ('\0' == cfg.szBkpServer[0] && '\0' == cfg.szBkpIp[0]) ? BACKUP_KIND_LUN_LOCAL : BACKUP_KIND_LUN_NETWORK;
            }
            char szCmd[BACKUP_CMD_SIZE];
            if (BackupTaskCommand(szCmd, sizeof(szCmd), f.szPattern, f.szProgram, szSection) < 0) {
                ret = -1;
                continue;
            }
            if (0 != move_task(szCmd, f.szFile, szSection, kind)) {
                ret = -1;
            }
        }
        VLIBCSzListFree(pList);
    }
    return ret;
}
