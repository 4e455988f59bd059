/*
 * Makes a zeroed task filled with the general backend's defaults, freed by sched_task_free alone
 * or, when linked by pNext, by sched_task_list_free.
 */
#include <cstdlib>

#include "sched_internal.h"
#include "vlibc_log.h"

VEXO_SCHED_TASK *sched_task_alloc(void) {
    VEXO_SCHED_TASK *pTask = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
    if (nullptr == pTask) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        VLOG(LOG_ERR, "Allocate VEXO_SCHED_TASK failed. %m");
        return nullptr;
    }
    // Set first: sched_task_get picks the backend that fills in the defaults by this field.
    pTask->backend = VEXO_SCHED_BACKEND_VEXOSCHEDULE;
    if (0 != sched_task_get(pTask)) {
        VLOG_LIBERR("Init task to default failed. ");
        free(pTask);
        return nullptr;
    }
    return pTask;
}

int sched_task_free(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    free(pTask);
    return 0;
}

void sched_task_list_free(VEXO_SCHED_TASK *pList) {
    while (nullptr != pList) {
        // The next node is read before this one is freed.
        VEXO_SCHED_TASK *next = pList->pNext;
        free(pList);
        pList = next;
    }
}
