// The field setters of a scheduled task (vexoschedsetter.h).
#include <cstdio>
#include <cstring>

#include "vexoschedsetter.h"
#include "vlibc_log.h"


// A null pTask is rejected through VLIBC_CHECK_ARG with -1 as its failure value. Otherwise the
// value is stored as given, with no range check, and 0 is returned. Every numeric setter below
// follows this same pattern.
int sched_task_set_backend(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->backend = value;
    return 0;
}

int sched_task_set_id(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->id = value;
    return 0;
}

int sched_task_set_owner(VEXO_SCHED_TASK *pTask, uint32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->owner = value;
    return 0;
}

// Any int32 is accepted, so a state value that the scheduler does not know is stored without
// complaint.
int sched_task_set_state(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->state = value;
    return 0;
}

// This stores the type raw. Unlike the sched_task_set_type_* setters further down, it can store a
// value that is none of the VEXO_SCHED_TYPE_* constants.
int sched_task_set_type(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->type = value;
    return 0;
}

// None of the date setters checks the others. A month of 13 or a day of 31 in February is stored
// as it stands.
int sched_task_set_start_year(VEXO_SCHED_TASK *pTask, uint32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->startYear = value;
    return 0;
}

int sched_task_set_start_month(VEXO_SCHED_TASK *pTask, uint32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->startMonth = value;
    return 0;
}

int sched_task_set_start_day(VEXO_SCHED_TASK *pTask, uint32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->startDay = value;
    return 0;
}

// Hour and minute are not bounded either. A run hour of 25 or a minute of 75 is stored unchanged.
int sched_task_set_run_hour(VEXO_SCHED_TASK *pTask, uint32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->runHour = value;
    return 0;
}

int sched_task_set_run_min(VEXO_SCHED_TASK *pTask, uint32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->runMin = value;
    return 0;
}

int sched_task_set_repeat_hour(VEXO_SCHED_TASK *pTask, uint32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->repeatHour = value;
    return 0;
}

// This is a plain store of the last-work hour. Nothing here derives it from runHour or repeatHour.
int sched_task_set_last_work_hour(VEXO_SCHED_TASK *pTask, uint32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->lastWorkHour = value;
    return 0;
}

// The fixed-type setters take no value, so the only way they can fail is a null pTask.
int sched_task_set_type_once(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->type = VEXO_SCHED_TYPE_ONCE;
    return 0;
}

int sched_task_set_type_daily(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->type = VEXO_SCHED_TYPE_DAILY;
    return 0;
}

int sched_task_set_type_weekly(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->type = VEXO_SCHED_TYPE_WEEKLY;
    return 0;
}

int sched_task_set_type_monthly(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->type = VEXO_SCHED_TYPE_MONTHLY;
    return 0;
}

int sched_task_set_type_yearly(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->type = VEXO_SCHED_TYPE_YEARLY;
    return 0;
}

// Only exactly 1 turns the flag on. For example, 1 gives 1, while 2, -1 and 0 all give 0, so the
// field holds only 0 or 1.
int sched_task_set_simple_edit_form(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->simpleEditForm = (1 == value) ? 1 : 0;
    return 0;
}

// The same rule applies here: any value other than 1, including a non-zero "true" such as 2,
// clears listable.
int sched_task_set_listable(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->listable = (1 == value) ? 1 : 0;
    return 0;
}

int sched_task_set_can_edit_name(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->canEditName = (1 == value) ? 1 : 0;
    return 0;
}

int sched_task_set_can_edit_owner(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->canEditOwner = (1 == value) ? 1 : 0;
    return 0;
}

// The "same time" flags are normalised the same way. A caller that passes a boolean result of 1 or
// 0 gets what it expects.
int sched_task_set_can_run_app_same_time(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->canRunAppSameTime = (1 == value) ? 1 : 0;
    return 0;
}

int sched_task_set_can_run_task_same_time(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->canRunTaskSameTime = (1 == value) ? 1 : 0;
    return 0;
}

// The three UI permission flags that start here each keep only an exact 1 as set.
int sched_task_set_can_run_from_ui(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->canRunFromUi = (1 == value) ? 1 : 0;
    return 0;
}

int sched_task_set_can_delete_from_ui(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->canDeleteFromUi = (1 == value) ? 1 : 0;
    return 0;
}

int sched_task_set_can_edit_from_ui(VEXO_SCHED_TASK *pTask, int32_t value) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    pTask->canEditFromUi = (1 == value) ? 1 : 0;
    return 0;
}

// Both pointers must be non-null, and -1 is the failure value. After that the copy always succeeds
// and returns 0, even when it had to cut the text short.
int sched_task_set_name(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    // With "%s", a '%' in the value is copied literally. Text longer than szName can hold is
    // silently truncated to sizeof szName minus one byte and still NUL-terminated.
    snprintf(pTask->szName, sizeof pTask->szName, "%s", szValue);
    return 0;
}

// The trigger time is stored as text exactly as given. Its format is not checked here.
int sched_task_set_next_trigger_time(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    snprintf(pTask->szNextTriggerTime, sizeof pTask->szNextTriggerTime, "%s", szValue);
    return 0;
}

// The week text is copied without parsing, and overlong input is cut to fit szWeek.
int sched_task_set_week(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    snprintf(pTask->szWeek, sizeof pTask->szWeek, "%s", szValue);
    return 0;
}

int sched_task_set_edit_dialog(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    snprintf(pTask->szEditDialog, sizeof pTask->szEditDialog, "%s", szValue);
    return 0;
}

int sched_task_set_edit_form(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    snprintf(pTask->szEditForm, sizeof pTask->szEditForm, "%s", szValue);
    return 0;
}

// szApp and szAppName (the next setter) are separate buffers. Setting one never touches the other.
int sched_task_set_app(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    snprintf(pTask->szApp, sizeof pTask->szApp, "%s", szValue);
    return 0;
}

int sched_task_set_app_name(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    snprintf(pTask->szAppName, sizeof pTask->szAppName, "%s", szValue);
    return 0;
}

// Arguments are stored as one string. Overlong text is truncated like the other string fields.
int sched_task_set_app_args(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    snprintf(pTask->szAppArgs, sizeof pTask->szAppArgs, "%s", szValue);
    return 0;
}

int sched_task_set_action(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    snprintf(pTask->szAction, sizeof pTask->szAction, "%s", szValue);
    return 0;
}

// The command text is copied as given, truncated to szCmd's size. Nothing in this setter checks or
// quotes its content.
int sched_task_set_cmd(VEXO_SCHED_TASK *pTask, const char *szValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szValue, 0, -1);
    snprintf(pTask->szCmd, sizeof pTask->szCmd, "%s", szValue);
    return 0;
}
