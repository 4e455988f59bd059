// Scheduled tasks: the user-visible periodic tasks of the task scheduler
// (backups, disk tests, power schedules, user scripts), their backends, and
// the crontab lines that run the enabled ones.
//
// Records belong to backends. The general backend "vexoschedule" (-2) keeps
// its tasks in the sectioned store "/usr/vexo/etc/scheduled_tasks" with the
// live copy "/tmp/scheduled_tasks", one section per task named by its id,
// and gives every enabled task one line of "/etc/crontab" that runs
// "/usr/vexo/bin/vexoschedtask --run id=<id>" as root. The power-schedule backend
// "vexoautopower" (-3) maps tasks onto the appliance's automatic power-on
// and power-off schedule, whose entries are encoded in the task ids.
//
// Every operation sets the last-error record (vlibc_error.h) on failure and
// logs it to syslog. Records are independent copies: the store and the
// crontab change only through save, create, edit or a backend's remove.
#pragma once

#include <cstddef>
#include <cstdint>

// Files of the general backend.
#define VEXO_SCHED_STORE_PATH "/usr/vexo/etc/scheduled_tasks"
#define VEXO_SCHED_LIVE_PATH "/tmp/scheduled_tasks"
#define VEXO_SCHED_WORK_PREFIX "/tmp/scheduled_tasks.tmp"
// The program that runs a task at its crontab minute ("--run id=<id>"), as
// root: it lives where only root can write.
#define VEXO_SCHED_RUNNER "/usr/vexo/bin/vexoschedtask"
// Where older builds' lines pointed, a directory anyone may write: a line
// holding it is still the library's own, and the next sync rewrites it with
// VEXO_SCHED_RUNNER.
#define VEXO_SCHED_OLD_RUNNER "/tmp/vexoschedtask"
// The power schedule of the power backend: one "[<id>]" section per entry,
// "<id>" being the entry's power-task id (the encoding below).
#define VEXO_AUTOPOWER_STORE_PATH "/usr/vexo/etc/autopower_schedule"
// Run by the power backend before a power-off task reports success.
#define VEXO_POWEROFF_CHECK "/usr/vexo/bin/vexo_poweroff_feasible_check"
// Where the task-scheduler plugins live: every executable regular file of
// this directory is one plugin of the group "task_scheduler".
#define VEXO_SCHED_PLUGIN_DIR "/usr/vexo/lib/plugins/task_scheduler"

enum : int32_t {
    VEXO_SCHED_BACKEND_VEXOSCHEDULE = -2,
    VEXO_SCHED_BACKEND_VEXOAUTOPOWER = -3,
    VEXO_SCHED_MAX_BACKENDS = 16,
};

// Task states and types, stored by name ("disabled", "enabled",
// "NotExisted"; "once", "daily", "weekly", "monthly", "yearly").
enum : int32_t {
    VEXO_SCHED_STATE_DISABLED = 0,
    VEXO_SCHED_STATE_ENABLED = 1,
    VEXO_SCHED_STATE_NOT_EXISTED = 2,
};
enum : int32_t {
    VEXO_SCHED_TYPE_ONCE = 0,
    VEXO_SCHED_TYPE_DAILY = 1,
    VEXO_SCHED_TYPE_WEEKLY = 2,
    VEXO_SCHED_TYPE_MONTHLY = 3,
    VEXO_SCHED_TYPE_YEARLY = 4,
};

// Outcome codes of a backend's run operation.
enum : int32_t {
    VEXO_SCHED_RUN_DONE = 3,         // the command exited with status 0
    VEXO_SCHED_RUN_NOT_STARTED = 4,  // it could not be started
    VEXO_SCHED_RUN_SIGNALED = 6,     // ended by a signal (text: the signal number)
    VEXO_SCHED_RUN_FAILED = 7,       // another exit status, or stopped (text: the status)
};

// Field sizes (bytes, terminator included).
enum : uint32_t {
    VEXO_SCHED_NAME_SIZE = 4096,
    VEXO_SCHED_TRIGGER_SIZE = 1024,
    VEXO_SCHED_WEEK_SIZE = 8,
    VEXO_SCHED_EDIT_SIZE = 1024,
    VEXO_SCHED_APP_SIZE = 1024,
    VEXO_SCHED_APP_ARGS_SIZE = 8192,
    VEXO_SCHED_ACTION_SIZE = 1024,
    VEXO_SCHED_CMD_SIZE = 16384,
};

// The power backend's id encoding:
//   id = 10000000 * enabled + 10000 * day mask + 100 * hour + minute
//        + 60000000 (power off) or 80000000 (power on)
// An id is a power task when id / 10000000 is 6 to 9; 7 and 9 are enabled,
// 8 and 9 power on.
enum : int32_t {
    VEXO_AUTOPOWER_ID_UNIT = 10000000,
    VEXO_AUTOPOWER_ID_OFF = 60000000,
    VEXO_AUTOPOWER_ID_ON = 80000000,
};
#define VEXO_AUTOPOWER_APP "VEXO.XUI.TaskScheduler.AutoPower"
#define VEXO_AUTOPOWER_APP_NAME_ON_OFF "#schedule:power_on_off#"
#define VEXO_AUTOPOWER_APP_NAME_OFF "#schedule:power_off#"
#define VEXO_AUTOPOWER_APP_NAME_ON "#schedule:power_on#"

// One task. Allocated zero-filled by sched_task_alloc, freed by the caller
// with sched_task_free. The list link is used by the backends' list
// operation only (a list is freed with sched_task_list_free).
struct VEXO_SCHED_TASK {
    VEXO_SCHED_TASK *pNext;
    int32_t backend;  // -2 vexoschedule, -3 vexoautopower
    int32_t id;       // -1: not stored yet
    uint32_t owner;   // user id
    char szName[VEXO_SCHED_NAME_SIZE];
    char szNextTriggerTime[VEXO_SCHED_TRIGGER_SIZE];  // "YYYY-MM-DD hh:mm" or "N/A", computed on read
    int32_t state;                                    // VEXO_SCHED_STATE_*
    int32_t type;                                     // VEXO_SCHED_TYPE_*
    char szWeek[VEXO_SCHED_WEEK_SIZE];                // seven '0'/'1', the first for Sunday
    uint32_t startYear;
    uint32_t startMonth;
    uint32_t startDay;
    uint32_t runHour;
    uint32_t runMin;
    uint32_t repeatHour;    // hours between runs; 0: one run a day
    uint32_t lastWorkHour;  // last hour of the repeat window
    char szEditDialog[VEXO_SCHED_EDIT_SIZE];
    char szEditForm[VEXO_SCHED_EDIT_SIZE];
    int32_t simpleEditForm;
    int32_t listable;
    int32_t canEditName;
    int32_t canEditOwner;
    int32_t canRunAppSameTime;
    int32_t canRunTaskSameTime;
    int32_t canRunFromUi;
    int32_t canDeleteFromUi;
    int32_t canEditFromUi;
    char szApp[VEXO_SCHED_APP_SIZE];
    char szAppName[VEXO_SCHED_APP_SIZE];
    char szAppArgs[VEXO_SCHED_APP_ARGS_SIZE];
    char szAction[VEXO_SCHED_ACTION_SIZE];
    char szCmd[VEXO_SCHED_CMD_SIZE];  // run through the shell by the run operation
};

// Predicate of a list: non-zero keeps the task.
typedef int (*VEXO_SCHED_FILTER)(const VEXO_SCHED_TASK *pTask, void *pCtx);

// A backend: its number, its name and its operations. Every operation sets
// the last-error record on failure.
struct VEXO_SCHED_BACKEND {
    int32_t number;
    const char *szName;
    // Rewrites what runs the backend's tasks (the crontab). 0 or -1.
    int (*pfnSync)(void);
    // Stores a new task under a new id (written into pTask). 0 or -1.
    int (*pfnCreate)(VEXO_SCHED_TASK *pTask);
    // Stores pTask under its id. 0 or -1.
    int (*pfnSet)(VEXO_SCHED_TASK *pTask);
    // Removes the task id: 1 removed, 0 there was none, -1 on failure.
    int (*pfnRemove)(int32_t id);
    // Fills pTask with the backend's default task. 0 or -1.
    int (*pfnGetDefault)(VEXO_SCHED_TASK *pTask);
    // Optional (may be null): 1 when the id can belong to this backend.
    int (*pfnOwnsId)(int32_t id);
    // Fills pTask with task id: 1 found, 0 no such task, -1 on failure.
    int (*pfnGetById)(int32_t id, VEXO_SCHED_TASK *pTask);
    // Runs the task; returns an outcome code (VEXO_SCHED_RUN_*) and writes
    // its text (may be empty) into szText (cbText bytes, may be 0).
    int (*pfnRun)(const VEXO_SCHED_TASK *pTask, char *szText, size_t cbText);
    // Lists the tasks kept by pFilter (null: all) as a new chain in *ppList
    // (free with sched_task_list_free; null when there is none), in store
    // order. Returns the count, -1 on failure (*ppList then null).
    int (*pfnList)(VEXO_SCHED_TASK **ppList, VEXO_SCHED_FILTER pfnFilter, void *pCtx);
};

// Registers the backends once per process (vexoschedule, then
// vexoautopower). Returns 0; -1 when the table is full.
int sched_backend_init(void);
// The backend with that number (registering first when needed), or null
// with 0x2000.
const VEXO_SCHED_BACKEND *sched_backend_find(int32_t number);

// A zero-filled record with backend -2, initialised to the backend's
// default task. Null on failure (0x0200 no memory, or the default task's
// code).
VEXO_SCHED_TASK *sched_task_alloc(void);
// Frees one record. Returns 0; -1 with 0x0D00 for null.
int sched_task_free(VEXO_SCHED_TASK *pTask);
// Frees a whole chain of records (null is ignored).
void sched_task_list_free(VEXO_SCHED_TASK *pList);

// Loads task id into pTask; id -1 loads the default task of pTask's
// backend. Returns 0; -1 with 0x0D00 (id below -1, null record), 0x2000 (no
// backend knows the id) or the backend's code.
int sched_task_load(int32_t id, VEXO_SCHED_TASK *pTask);
// Creates (id -1) or edits (any other id) the task. 0 or -1.
int sched_task_save(VEXO_SCHED_TASK *pTask);
// Saves the nTasks records of ppTasks as sched_task_save would save them one
// after the other (id -1: created under the next free id, named "Task <id>"
// when unnamed; any other id: the stored task replaced, the plugins told),
// with one write of the store and one crontab sync for all the records of
// the general backend; those of other backends are saved one by one.
// pResults (may be null) receives per record 0 (saved) or -1 (not saved,
// logged: its schedule cannot be run, it is not stored, its plugins cannot
// be started; or the common write or sync failed, for every batched record:
// after a failed write none is stored and new records keep the id and name
// they came with; after a failed sync they are stored).
// Returns 0 when every record was saved, -1 otherwise (0x0D00 for a null
// argument).
int sched_task_save_many(VEXO_SCHED_TASK *const *ppTasks, int nTasks, int *pResults);
// Creates the task in its backend under a new id (written into pTask),
// naming it "Task <id>" when its name is empty; the crontab is synced.
// 0 or -1 (0x2000 when no backend has pTask's number).
int sched_task_create(VEXO_SCHED_TASK *pTask);
// Replaces the stored task of pTask's id by pTask, telling the
// task-scheduler plugins before and after; the crontab is synced. 0 or -1
// (the stored task must exist).
int sched_task_edit(VEXO_SCHED_TASK *pTask);
// The default task of pTask's backend: the backend's result (0 or -1).
int sched_task_get(VEXO_SCHED_TASK *pTask);
// Task id from the first backend that holds it. Returns 0; -1 with 0x2000
// when none does, or the failing backend's code.
int sched_task_get(int32_t id, VEXO_SCHED_TASK *pTask);

// Outcome code of running the task through its backend, its text in szText.
// -1 with 0x0D00 / 0x2000 when the task or its backend is missing.
int sched_task_run(const VEXO_SCHED_TASK *pTask, char *szText, size_t cbText);
