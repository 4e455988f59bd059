/*
 * Saves a task: an id of -1 creates it, any other id edits the stored task, and either failure is
 * logged and returns -1.
 */
#include "sched_internal.h"
#include "vlibc_log.h"

int sched_task_save(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    if (-1 == pTask->id) {
        if (0 != sched_task_create(pTask)) {
            VLOG_LIBERR("Add task failed. ");
            return -1;
        }
        return 0;
    }
    if (0 != sched_task_edit(pTask)) {
        VLOG_LIBERR("Set task failed. [%ld] ", static_cast<long>(pTask->id));
        return -1;
    }
    return 0;
}
