// The field getters of a scheduled task (vexoschedgetter.h).
#include <cstdio>
#include <cstring>

#include "vexoschedgetter.h"
#include "vlibc_log.h"


// The backend number that sched_backend_find uses to pick where the task is created, set, run or
// given defaults.
int sched_task_get_backend(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->backend;
    return 0;
}

// An id of -1 marks a task not yet stored: sched_task_save then creates it, and a batch save gives
// it the next free id.
int sched_task_get_id(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->id;
    return 0;
}

// Unsigned, unlike the signed id and flags beside it.
int sched_task_get_owner(const VEXO_SCHED_TASK *pTask, uint32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->owner;
    return 0;
}

// As the crontab sync reads the store, the state is the position of its text among disabled,
// enabled and NotExisted; only a state equal to VEXO_SCHED_STATE_ENABLED gets a crontab line.
int sched_task_get_state(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->state;
    return 0;
}

// The sync reads the type as its position among once, daily, weekly, monthly and yearly; any other
// text drops the task's line.
int sched_task_get_type(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->type;
    return 0;
}

// The year is not among the keys the crontab sync reads.
int sched_task_get_start_year(const VEXO_SCHED_TASK *pTask, uint32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->startYear;
    return 0;
}

// The sync takes month and day as whole decimal text within 32 bits, and uses 1 when the key is
// absent.
int sched_task_get_start_month(const VEXO_SCHED_TASK *pTask, uint32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->startMonth;
    return 0;
}

// Like the month, an absent start day counts as 1 in the sync.
int sched_task_get_start_day(const VEXO_SCHED_TASK *pTask, uint32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->startDay;
    return 0;
}

// Run hour and minute have no default: a task without either gets no crontab line.
int sched_task_get_run_hour(const VEXO_SCHED_TASK *pTask, uint32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->runHour;
    return 0;
}

// Decimal digits only; a sign or any other byte in the stored text drops the line.
int sched_task_get_run_min(const VEXO_SCHED_TASK *pTask, uint32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->runMin;
    return 0;
}

// The repeat hour is 0 when the store leaves it out.
int sched_task_get_repeat_hour(const VEXO_SCHED_TASK *pTask, uint32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->repeatHour;
    return 0;
}

// Also 0 when absent; like the other hours, it must fit in 32 bits.
int sched_task_get_last_work_hour(const VEXO_SCHED_TASK *pTask, uint32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->lastWorkHour;
    return 0;
}

// The value is only copied, and pValue is written after both argument checks pass.
int sched_task_get_simple_edit_form(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->simpleEditForm;
    return 0;
}

// None of the crontab sync's keys carries this flag.
int sched_task_get_listable(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->listable;
    return 0;
}

// The flag is copied unchanged; any int32_t value passes through.
int sched_task_get_can_edit_name(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->canEditName;
    return 0;
}

int sched_task_get_can_edit_owner(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->canEditOwner;
    return 0;
}

int sched_task_get_can_run_app_same_time(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->canRunAppSameTime;
    return 0;
}

int sched_task_get_can_run_task_same_time(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->canRunTaskSameTime;
    return 0;
}

int sched_task_get_can_run_from_ui(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->canRunFromUi;
    return 0;
}

int sched_task_get_can_delete_from_ui(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->canDeleteFromUi;
    return 0;
}

int sched_task_get_can_edit_from_ui(const VEXO_SCHED_TASK *pTask, int32_t *pValue) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != pValue, 0, -1);
    *pValue = pTask->canEditFromUi;
    return 0;
}

// strnlen bounded by the field's size keeps the read inside the name even without a NUL, and
// snprintf always ends the copy with one, since cbBuf is at least 1.
int sched_task_get_name(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szName, sizeof pTask->szName)), pTask->szName);
    return 0;
}

// A buffer too short gets a cut copy and the call still returns 0: a 20-byte time in a 9-byte
// buffer leaves its first 8 bytes.
int sched_task_get_next_trigger_time(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szNextTriggerTime, sizeof pTask->szNextTriggerTime)), pTask->szNextTriggerTime);
    return 0;
}

// The sync stores the week text cut to the field size less one, and 1111111 when the key is
// absent.
int sched_task_get_week(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szWeek, sizeof pTask->szWeek)), pTask->szWeek);
    return 0;
}

int sched_task_get_edit_dialog(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szEditDialog, sizeof pTask->szEditDialog)), pTask->szEditDialog);
    return 0;
}

// Each string getter copies at most the field's bytes, so a cbBuf larger than the field never
// reads beyond it.
int sched_task_get_edit_form(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szEditForm, sizeof pTask->szEditForm)), pTask->szEditForm);
    return 0;
}

// The sync needs the app key present for a line but reads no value from it.
int sched_task_get_app(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szApp, sizeof pTask->szApp)), pTask->szApp);
    return 0;
}

int sched_task_get_app_name(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szAppName, sizeof pTask->szAppName)), pTask->szAppName);
    return 0;
}

int sched_task_get_app_args(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szAppArgs, sizeof pTask->szAppArgs)), pTask->szAppArgs);
    return 0;
}

// Like cmd and app, the action must be present in the store for the task's crontab line.
int sched_task_get_action(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szAction, sizeof pTask->szAction)), pTask->szAction);
    return 0;
}

// The sync only checks that the cmd key exists; its text is not decoded there.
int sched_task_get_cmd(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szBuf, 0, -1);
    VLIBC_CHECK_ARG(0 < cbBuf, cbBuf, -1);
    snprintf(szBuf, cbBuf, "%.*s", static_cast<int>(strnlen(pTask->szCmd, sizeof pTask->szCmd)), pTask->szCmd);
    return 0;
}
