// UpdateSmartTasks: the scheduled disk tests of "/usr/vexo/etc/smarttasks.info"
// (one line per test: disks, style, day mask in hexadecimal, hour:minute)
// become scheduler tasks; the old smartctl crontab lines go, and so does the
// list.
//
// A line that cannot become a task (a word that is not a disk list or a
// style, no week day, a time out of range) fails the step and keeps the list
// and the smartctl jobs: the tests go on running from cron rather than being
// lost. The disk and style words reach a command the scheduler runs through
// the shell, so they must be the words they stand for and nothing else.
//
// The step runs again after a cut (and at the first boot after the update's
// own run): a test whose task is already stored (same command, week and
// time, as a cut run left it) is taken over instead of being saved twice.
#include <cctype>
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

// A disk list as the list writes it: device names ("sda", "/dev/eu1d2",
// "usb1") separated by commas. Anything else could change the command.
bool disks_word_ok(const char *sz) {
    if ('\0' == sz[0]) {
        return false;
    }
    for (const char *p = sz; '\0' != *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!(0 != isalnum(c) || '/' == c || ',' == c || '_' == c || '-' == c)) {
            return false;
        }
    }
    return '-' != sz[0];
}

// A test style: one lower-case word ("quick", "extend").
bool style_word_ok(const char *sz) {
    if ('\0' == sz[0]) {
        return false;
    }
    for (const char *p = sz; '\0' != *p; ++p) {
        if (*p < 'a' || *p > 'z') {
            return false;
        }
    }
    return true;
}

// Splits one list line. Words longer than their fields, or values out of
// range, make the line unusable: a cut disk name would test other disks and
// an hour of 25 would give the scheduler a crontab line cron refuses. The
// day mask's bits 0 to 6 are the week; higher bits mean nothing.
bool parse_line(const char *szLine, SMART_LINE *pOut) {
    char szDisks[SMART_LINE_SIZE], szStyle[SMART_LINE_SIZE];
    if (5 !=
        sscanf(szLine, "%4095s\t%4095s\t%x\t%d:%d", szDisks, szStyle, &pOut->dayMask, &pOut->hour, &pOut->minute)) {
        return false;
    }
    pOut->dayMask &= VEXO_SCHEDULE_ALL_DAYS;
    if (strlen(szDisks) >= sizeof(pOut->szDisks) || strlen(szStyle) >= sizeof(pOut->szStyle) || 0 == pOut->dayMask ||
        pOut->hour < 0 || pOut->hour > 23 || pOut->minute < 0 || pOut->minute > 59) {
        return false;
    }
    if (!disks_word_ok(szDisks) || !style_word_ok(szStyle)) {
        VLOG(LOG_ERR, "Refused disk or style word in %s", SMART_TASK_LIST);
        return false;
    }
    memcpy(pOut->szDisks, szDisks, strlen(szDisks) + 1);
    memcpy(pOut->szStyle, szStyle, strlen(szStyle) + 1);
    return true;
}

void task_name(const char *szDisks, char *szName, size_t cbName) {
    int32_t number = 0;
    char szLabel[64];
    switch (VEXODiskPathParse(szDisks, &number, szLabel, sizeof(szLabel))) {
        case VEXO_DISK_INTERNAL:
            (void)snprintf(szName, cbName, "Test on disk %d", number);
            break;
        case VEXO_DISK_EXPANSION:
            (void)snprintf(szName, cbName, "Test on %s disk %d", szLabel, number);
            break;
        case VEXO_DISK_ESATA:
            (void)snprintf(szName, cbName, "Test on eSata");
            break;
        default:
            (void)snprintf(szName, cbName, "Test on %s", szDisks);
            break;
    }
}

#define LOG_SCHED_ERR(msg)                                                                                    \
    VLOG(LOG_ERR, msg " [0x%04X %s:%d]", (unsigned)VLIBCErrGet(), VLIBCErrGetFile() ? VLIBCErrGetFile() : "", \
         (int)VLIBCErrGetLine())

// Fills the record (holding the default task) for one test.
void fill_test_task(VEXO_SCHED_TASK *pTask, const SMART_LINE &l) {
    const bool quick = (0 == strcmp(l.szStyle, "quick"));
    char szName[SMART_TEXT_SIZE], szCmd[SMART_TEXT_SIZE], szArgs[SMART_TEXT_SIZE];
    char szWeek[VEXO_SCHED_WEEK_SIZE];
    task_name(l.szDisks, szName, sizeof(szName));
    (void)snprintf(szCmd, sizeof(szCmd), "%s --type=%s --disk=sel %s", SMART_TEST_PROGRAM, l.szStyle, l.szDisks);
    (void)snprintf(szArgs, sizeof(szArgs), "{\"selected_disks\":\"%s\",\"test_range\":\"sel\",\"test_style\":\"%s\"}",
                   l.szDisks, l.szStyle);
    for (int d = 0; d < 7; ++d) {
        szWeek[d] = (0 != (l.dayMask & (1u << d))) ? '1' : '0';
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
}

bool same_text(const char *a, const char *b, size_t n) { return 0 == strncmp(a, b, n); }

// A stored task that a cut run made for this test and no other test has
// taken over yet. (The action is left out: the store gives it back without
// the quotes it was saved with.)
VEXO_SCHED_TASK *adopt(VEXO_SCHED_TASK *pStored, const VEXO_SCHED_TASK *pTask) {
    for (VEXO_SCHED_TASK *t = pStored; nullptr != t; t = t->pNext) {
        if (t->id > 0 && t->runHour == pTask->runHour && t->runMin == pTask->runMin && t->type == pTask->type &&
            same_text(t->szWeek, pTask->szWeek, sizeof t->szWeek) &&
            same_text(t->szApp, pTask->szApp, sizeof t->szApp) && same_text(t->szCmd, pTask->szCmd, sizeof t->szCmd) &&
            same_text(t->szAppArgs, pTask->szAppArgs, sizeof t->szAppArgs)) {
            return t;
        }
    }
    return nullptr;
}

// The default task's next trigger time came with the record; the stored
// task is read back, which gives it its own, and stored so. The reader
// takes the quotes off the action, which are part of the value: it is set
// again as the record had it.
int store_trigger_time(int32_t id, VEXO_SCHED_TASK *pTask) {
    char szAction[VEXO_SCHED_ACTION_SIZE];
    (void)snprintf(szAction, sizeof szAction, "%s", pTask->szAction);
    if (0 != sched_task_load(id, pTask) || 0 != sched_task_set_action(pTask, szAction) || 0 != sched_task_save(pTask)) {
        LOG_SCHED_ERR("Save task failed.");
        return -1;
    }
    return 0;
}

int move_list(FILE *fp) {
    VEXO_SCHED_TASK *pStored = nullptr;
    const VEXO_SCHED_BACKEND *pBackend = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
    if (nullptr == pBackend || pBackend->pfnList(&pStored, nullptr, nullptr) < 0) {
        pStored = nullptr;
    }
    struct StoredGuard {
        VEXO_SCHED_TASK *p;
        ~StoredGuard() { sched_task_list_free(p); }
    } storedGuard{pStored};
    VEXO_SCHED_TASK *pTask = sched_task_alloc();
    if (nullptr == pTask) {
        LOG_SCHED_ERR("Failed to new task.");
        return -1;
    }
    int ret = 0;
    char szLine[SMART_LINE_SIZE];
    while (0 == ret && nullptr != fgets(szLine, sizeof(szLine), fp)) {
        if (nullptr == strchr(szLine, '\n') && 0 == feof(fp)) {
            VLOG(LOG_ERR, "Invalid line in %s", SMART_TASK_LIST);
            ret = -1;
            break;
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
            LOG_SCHED_ERR("Load default task failed.");
            ret = -1;
            break;
        }
        fill_test_task(pTask, l);
        int32_t id = -1;
        VEXO_SCHED_TASK *pHad = adopt(pStored, pTask);
        if (nullptr != pHad) {
            id = pHad->id;
            pHad->id = 0;  // taken
        } else if (0 != sched_task_save(pTask) || 0 != sched_task_get_id(pTask, &id)) {
            LOG_SCHED_ERR("Save task failed.");
            ret = -1;
            break;
        }
        // (a task taken over may also lack its crontab line: the save syncs)
        ret = store_trigger_time(id, pTask);
    }
    sched_task_free(pTask);
    if (0 != ret) {
        return ret;
    }
    // The tests run from the scheduler now: none may run twice.
    for (size_t i = 0; i < SMART_MAX_CRON_LINES; ++i) {
        VEXOSCHEDULE sch;
        memset(&sch, 0, sizeof(sch));
        if (1 != VEXOScheduleGet(SMART_CRON_PROGRAM, &sch) || 0 != VEXOScheduleRemoveNoHup(SMART_CRON_PROGRAM)) {
            break;
        }
    }
    return 0;
}

}  // namespace

int UpdateSmartTasks(void) {
    int ret = 0;
    FILE *fp = fopen(SMART_TASK_LIST, "re");
    if (nullptr != fp) {
        ret = move_list(fp);
        (void)fclose(fp);
    }
    // Kept after a failure: the jobs it describes are still in cron.
    if (0 == ret) {
        unlink(SMART_TASK_LIST);
    } else {
        VLOG(LOG_ERR, "Failed to move smarttasks.info to task scheduler");
        return -1;
    }
    return 0;
}
