// UpdateSmartTasks: the scheduled disk tests of "/usr/vexo/etc/smarttasks.info"
// (one line per test: disks, style, day mask in hexadecimal, hour:minute)
// become scheduler tasks; the old smartctl crontab lines go, and so does the
// list, also after a failure.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "updt_config.h"
#include "vexo_disk.h"
#include "vexo_schedule.h"
#include "vexosched.h"
#include "vexoschedgetter.h"
#include "vexoschedsetter.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

namespace {

#define SMART_TASK_LIST "/usr/vexo/etc/smarttasks.info"
#define SMART_TEST_PROGRAM "/usr/vexo/bin/vexo_smart_test"
#define SMART_CRON_PROGRAM "/usr/vexo/bin/smartctl"

enum : size_t {
    SMART_LINE_SIZE = 4096,  // lines up to 4094 characters
    SMART_DISKS_SIZE = 16,
    SMART_STYLE_SIZE = 16,
    SMART_TEXT_SIZE = 256,
    SMART_MAX_CRON_LINES = 4096,  // bound of the removal loop
};

struct SMART_LINE {
    char szDisks[SMART_DISKS_SIZE];
    char szStyle[SMART_STYLE_SIZE];
    unsigned int dayMask;
    int hour;
    int minute;
};

// Splits one list line. Words longer than their fields, or values out of
// range, make the line unusable: a cut disk name would test other disks and
// an hour of 25 would give the scheduler a crontab line cron refuses.
bool parse_line(const char *szLine, SMART_LINE *pOut)
{
    char szDisks[SMART_LINE_SIZE], szStyle[SMART_LINE_SIZE];
    if (5 != sscanf(szLine, "%4095s\t%4095s\t%x\t%d:%d", szDisks, szStyle, &pOut->dayMask, &pOut->hour, &pOut->minute)) {
        return false;
    }
    if (strlen(szDisks) >= sizeof(pOut->szDisks) || strlen(szStyle) >= sizeof(pOut->szStyle) || 0 == (pOut->dayMask & 0x7F) ||
        pOut->dayMask > 0x7F || pOut->hour < 0 || pOut->hour > 23 || pOut->minute < 0 || pOut->minute > 59) {
        return false;
    }
    memcpy(pOut->szDisks, szDisks, strlen(szDisks) + 1);
    memcpy(pOut->szStyle, szStyle, strlen(szStyle) + 1);
    return true;
}

void task_name(const char *szDisks, char *szName, size_t cbName)
{
    int32_t number = 0;
    char szLabel[64];
    switch (VEXODiskPathParse(szDisks, &number, szLabel, sizeof(szLabel))) {
    case VEXO_DISK_INTERNAL:
        snprintf(szName, cbName, "Test on disk %d", number);
        break;
    case VEXO_DISK_EXPANSION:
        snprintf(szName, cbName, "Test on %s disk %d", szLabel, number);
        break;
    case VEXO_DISK_ESATA:
        snprintf(szName, cbName, "Test on eSata");
        break;
    default:
        snprintf(szName, cbName, "Test on %s", szDisks);
        break;
    }
}

// Fills the record (holding the default task) for one test and saves it.
// Returns 0; -1 after logging a failed save.
int save_test_task(VEXO_SCHED_TASK *pTask, const SMART_LINE &l)
{
    const bool quick = (0 == strcmp(l.szStyle, "quick"));
    char szName[SMART_TEXT_SIZE], szCmd[SMART_TEXT_SIZE], szArgs[SMART_TEXT_SIZE];
    char szWeek[VEXO_SCHED_WEEK_SIZE];
    task_name(l.szDisks, szName, sizeof(szName));
    snprintf(szCmd, sizeof(szCmd), "%s --type=%s --disk=sel %s", SMART_TEST_PROGRAM, l.szStyle, l.szDisks);
    snprintf(szArgs, sizeof(szArgs), "{\"selected_disks\":\"%s\",\"test_range\":\"sel\",\"test_style\":\"%s\"}", l.szDisks,
             l.szStyle);
    for (int d = 0; d < 7; ++d) {
        szWeek[d] = (l.dayMask & (1u << d)) ? '1' : '0';
    }
    szWeek[7] = '\0';
    sched_task_set_action(pTask, quick ? "\"#smart:smart_desc_quick_sel#\"" : "\"#smart:smart_desc_extend_sel#\"");
    sched_task_set_name(pTask, szName);
    sched_task_set_cmd(pTask, szCmd);
    sched_task_set_app_args(pTask, szArgs);
    sched_task_set_week(pTask, szWeek);
    if (VEXO_SCHEDULE_ALL_DAYS == l.dayMask) {
        sched_task_set_type_daily(pTask);
    } else {
        sched_task_set_type_weekly(pTask);
    }
    sched_task_set_state(pTask, VEXO_SCHED_STATE_ENABLED);
    sched_task_set_owner(pTask, 0);
    sched_task_set_run_hour(pTask, static_cast<uint32_t>(l.hour));
    sched_task_set_run_min(pTask, static_cast<uint32_t>(l.minute));
    sched_task_set_repeat_hour(pTask, 0);
    sched_task_set_last_work_hour(pTask, static_cast<uint32_t>(l.hour));
    sched_task_set_simple_edit_form(pTask, 0);
    sched_task_set_can_edit_name(pTask, 1);
    sched_task_set_can_edit_owner(pTask, 0);
    sched_task_set_can_run_app_same_time(pTask, 1);
    sched_task_set_can_run_from_ui(pTask, 1);
    sched_task_set_listable(pTask, 1);
    sched_task_set_app(pTask, "VEXO.XUI.TaskScheduler.SMART");
    sched_task_set_app_name(pTask, "#smart:smart_toolbar_smart_test#");
    if (0 != sched_task_save(pTask)) {
        VLOG(LOG_ERR, "Save task failed. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(), VLIBCErrGetFile() ? VLIBCErrGetFile() : "",
             (int)VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int move_list(FILE *fp)
{
    VEXO_SCHED_TASK *pTask = sched_task_alloc();
    if (nullptr == pTask) {
        VLOG(LOG_ERR, "Failed to new task. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(), VLIBCErrGetFile() ? VLIBCErrGetFile() : "",
             (int)VLIBCErrGetLine());
        return -1;
    }
    int ret = 0;
    char szLine[SMART_LINE_SIZE];
    while (nullptr != fgets(szLine, sizeof(szLine), fp)) {
        if (nullptr == strchr(szLine, '\n') && !feof(fp)) {
            // Longer than any list line: skip the rest of it.
            int c;
            while ((c = fgetc(fp)) != EOF && c != '\n') {
            }
            VLOG(LOG_ERR, "Invalid line in %s", SMART_TASK_LIST);
            ret = -1;
            continue;
        }
        SMART_LINE l;
        if (!parse_line(szLine, &l)) {
            if (strspn(szLine, " \t\r\n") != strlen(szLine)) {
                VLOG(LOG_ERR, "Invalid line in %s", SMART_TASK_LIST);
                ret = -1;
            }
            continue;
        }
        if (0 != sched_task_load(-1, pTask)) {
            VLOG(LOG_ERR, "Load default task failed. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(),
                 VLIBCErrGetFile() ? VLIBCErrGetFile() : "", (int)VLIBCErrGetLine());
            sched_task_free(pTask);
            return -1;
        }
        if (0 != save_test_task(pTask, l)) {
            sched_task_free(pTask);
            return -1;
        }
    }
    sched_task_free(pTask);
    // The tests run from the scheduler now: none may run twice.
    for (size_t i = 0; i < SMART_MAX_CRON_LINES; ++i) {
        VEXOSCHEDULE sch;
        memset(&sch, 0, sizeof(sch));
        if (1 != VEXOScheduleGet(SMART_CRON_PROGRAM, &sch) || 0 != VEXOScheduleRemoveNoHup(SMART_CRON_PROGRAM)) {
            break;
        }
    }
    return ret;
}

}  // namespace

int UpdateSmartTasks(void)
{
    int ret = 0;
    FILE *fp = fopen(SMART_TASK_LIST, "re");
    if (nullptr != fp) {
        ret = move_list(fp);
        fclose(fp);
    }
    unlink(SMART_TASK_LIST);
    if (0 != ret) {
        VLOG(LOG_ERR, "Failed to move smarttasks.info to task scheduler");
        return -1;
    }
    return 0;
}
