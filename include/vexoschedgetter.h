// One getter per field of a scheduled task. Integer and flag getters store
// the field into *pValue; text getters copy the field into szBuf, cut to
// cbBuf less one byte (cbBuf must be above 0).
// Every getter returns 0; -1 with 0x0D00 (logged) for a null record, value
// pointer or buffer, or cbBuf of 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexosched.h"

// The backend number read here is what sched_backend_find matches to pick the operations: -2 for
// the general backend, -3 for the power schedule.
int sched_task_get_backend(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
// For a power task the id carries its schedule: 71270830 / 10000000 is 7, an enabled power-off
// task; 1270830 / 10000 leaves day mask 127 and 830, that is 8:30.
int sched_task_get_id(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_owner(const VEXO_SCHED_TASK *pTask, uint32_t *pValue);
int sched_task_get_state(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_type(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_start_year(const VEXO_SCHED_TASK *pTask, uint32_t *pValue);
int sched_task_get_start_month(const VEXO_SCHED_TASK *pTask, uint32_t *pValue);
int sched_task_get_start_day(const VEXO_SCHED_TASK *pTask, uint32_t *pValue);
int sched_task_get_run_hour(const VEXO_SCHED_TASK *pTask, uint32_t *pValue);
int sched_task_get_run_min(const VEXO_SCHED_TASK *pTask, uint32_t *pValue);
int sched_task_get_repeat_hour(const VEXO_SCHED_TASK *pTask, uint32_t *pValue);
int sched_task_get_last_work_hour(const VEXO_SCHED_TASK *pTask, uint32_t *pValue);
// A flag stored through its setter reads back as exactly 0 or 1.
int sched_task_get_simple_edit_form(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_listable(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_can_edit_name(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_can_edit_owner(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_can_run_app_same_time(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_can_run_task_same_time(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_can_run_from_ui(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_can_delete_from_ui(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
int sched_task_get_can_edit_from_ui(const VEXO_SCHED_TASK *pTask, int32_t *pValue);
// A buffer of VEXO_SCHED_NAME_SIZE bytes never cuts the name; with cbBuf 5 the name "Backup" comes
// back as "Back".
int sched_task_get_name(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
// A whole "YYYY-MM-DD hh:mm" needs cbBuf of at least 17: sixteen characters and the terminator.
int sched_task_get_next_trigger_time(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
// With cbBuf 8 all seven day flags arrive; cbBuf 4 gives only Sunday to Tuesday.
int sched_task_get_week(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
int sched_task_get_edit_dialog(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
int sched_task_get_edit_form(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
int sched_task_get_app(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
int sched_task_get_app_name(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
int sched_task_get_app_args(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
int sched_task_get_action(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
// A buffer of VEXO_SCHED_CMD_SIZE bytes holds the whole command; a smaller one returns a cut copy
// while the record keeps the full text.
int sched_task_get_cmd(const VEXO_SCHED_TASK *pTask, char *szBuf, size_t cbBuf);
