// One setter per field of a scheduled task. Integer setters store the
// value unchanged; flag setters store 1 for the value 1 and 0 for any other;
// text setters copy the text, cut to the field less one byte; the type has a
// setter per type value besides the plain one.
// Every setter returns 0; -1 with 0x0D00 (logged) for a null record or text.
#pragma once

#include <cstdint>

#include "vexosched.h"

int sched_task_set_backend(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_id(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_owner(VEXO_SCHED_TASK *pTask, uint32_t value);
int sched_task_set_state(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_type(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_start_year(VEXO_SCHED_TASK *pTask, uint32_t value);
int sched_task_set_start_month(VEXO_SCHED_TASK *pTask, uint32_t value);
int sched_task_set_start_day(VEXO_SCHED_TASK *pTask, uint32_t value);
int sched_task_set_run_hour(VEXO_SCHED_TASK *pTask, uint32_t value);
int sched_task_set_run_min(VEXO_SCHED_TASK *pTask, uint32_t value);
int sched_task_set_repeat_hour(VEXO_SCHED_TASK *pTask, uint32_t value);
int sched_task_set_last_work_hour(VEXO_SCHED_TASK *pTask, uint32_t value);
int sched_task_set_type_once(VEXO_SCHED_TASK *pTask);
int sched_task_set_type_daily(VEXO_SCHED_TASK *pTask);
int sched_task_set_type_weekly(VEXO_SCHED_TASK *pTask);
int sched_task_set_type_monthly(VEXO_SCHED_TASK *pTask);
int sched_task_set_type_yearly(VEXO_SCHED_TASK *pTask);
int sched_task_set_simple_edit_form(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_listable(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_can_edit_name(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_can_edit_owner(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_can_run_app_same_time(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_can_run_task_same_time(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_can_run_from_ui(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_can_delete_from_ui(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_can_edit_from_ui(VEXO_SCHED_TASK *pTask, int32_t value);
int sched_task_set_name(VEXO_SCHED_TASK *pTask, const char *szValue);
int sched_task_set_next_trigger_time(VEXO_SCHED_TASK *pTask, const char *szValue);
int sched_task_set_week(VEXO_SCHED_TASK *pTask, const char *szValue);
int sched_task_set_edit_dialog(VEXO_SCHED_TASK *pTask, const char *szValue);
int sched_task_set_edit_form(VEXO_SCHED_TASK *pTask, const char *szValue);
int sched_task_set_app(VEXO_SCHED_TASK *pTask, const char *szValue);
int sched_task_set_app_name(VEXO_SCHED_TASK *pTask, const char *szValue);
int sched_task_set_app_args(VEXO_SCHED_TASK *pTask, const char *szValue);
int sched_task_set_action(VEXO_SCHED_TASK *pTask, const char *szValue);
int sched_task_set_cmd(VEXO_SCHED_TASK *pTask, const char *szValue);
