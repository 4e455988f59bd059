/*
 * Fills a task either with its backend's defaults, chosen by the task's backend field, or by id,
 * asking each backend in turn until one holds the id.
 */
#include <cinttypes>

#include "sched_internal.h"
#include "vlibc_log.h"

int sched_task_get(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    const VEXO_SCHED_BACKEND *b = sched_backend_find(pTask->backend);
    if (nullptr == b) {
        VLOG(LOG_ERR, "No %s backend (%ld) is found for task [%ld] ", "get default", static_cast<long>(pTask->backend),
             static_cast<long>(pTask->id));
        return -1;
    }
    return b->pfnGetDefault(pTask);
}

int sched_task_get(int32_t id, VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    int n = sched_backend_count();
    if (n < 0) {
        VLOG_LIBERR("Init backend failed. ");
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        const VEXO_SCHED_BACKEND *b = sched_backend_at(i);
        // A backend with an ownership test is asked only when the test answers 1; a backend
        // without one is always asked.
        if (nullptr != b->pfnOwnsId && 1 != b->pfnOwnsId(id)) continue;
        int rc = b->pfnGetById(id, pTask);
        if (rc < 0) {
            VLOG_LIBERR("Failed to get_by_id for backend [%d] id:[%ld] ", static_cast<int>(b->number),
                        static_cast<long>(id));
            return -1;
        }
        // 1 means found; 0 moves on to the next backend, and a negative result ends the search.
        if (1 == rc) return 0;
    }
    VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
    VLOG(LOG_ERR, "No %s backend is found for task [%ld] ", "get_by_id", static_cast<long>(id));
    return -1;
}
