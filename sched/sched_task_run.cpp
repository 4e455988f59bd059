/*
 * Runs a task through the backend its backend field names, passing the text buffer on; the buffer
 * may be null only when its size is zero.
 */
#include "sched_internal.h"
#include "vlibc_log.h"

int sched_task_run(const VEXO_SCHED_TASK *pTask, char *szText, size_t cbText) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VLIBC_CHECK_ARG(0 == cbText || nullptr != szText, 0, -1);
    const VEXO_SCHED_BACKEND *b = sched_backend_find(pTask->backend);
    if (nullptr == b) {
        VLOG(LOG_ERR, "No %s backend (%ld) is found for task [%ld] ", "run", static_cast<long>(pTask->backend),
             static_cast<long>(pTask->id));
        return -1;
    }
    return b->pfnRun(pTask, szText, cbText);
}
