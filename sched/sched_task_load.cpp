/*
 * Loads a task by id: -1 gives a new task with its backend's defaults, smaller ids are refused,
 * and failures are logged and return -1.
 */
#include "sched_internal.h"
#include "vlibc_log.h"

int sched_task_load(int32_t id, VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(-1 <= id, id, -1);
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    if (-1 == id) {
        if (0 != sched_task_get(pTask)) {
            VLOG_LIBERR("get default task failed. ");
            return -1;
        }
        return 0;
    }
    if (0 != sched_task_get(id, pTask)) {
        VLOG_LIBERR("get task failed. [%ld] ", static_cast<long>(id));
        return -1;
    }
    return 0;
}
