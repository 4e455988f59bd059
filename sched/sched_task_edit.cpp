/*
 * Saves changes to a stored task. It first loads the stored copy as the plugins' old task, then
 * runs the plugins' pre stage, the backend's set call and the post stage with its result. A failed
 * plugin stage is only logged, but plugins that cannot start stop the edit before anything is set.
 */
#include <cstdlib>

#include "sched_internal.h"
#include "vlibc_log.h"

int sched_task_edit(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    VEXO_SCHED_TASK *old = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
    if (nullptr == old) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct guard {
        VEXO_SCHED_TASK *p;
        ~guard() { free(p); }
    } g{old};
    // With an id of -1, sched_task_load fills defaults chosen by this backend; any other id is
    // looked up across all backends.
    old->backend = pTask->backend;
    if (0 != sched_task_load(pTask->id, old)) {
        VLOG_LIBERR("get task failed. id:[%ld] ", static_cast<long>(pTask->id));
        return -1;
    }
    const VEXO_SCHED_BACKEND *b = sched_backend_find(pTask->backend);
    if (nullptr == b) {
        VLOG(LOG_ERR, "No %s backend (%ld) is found for task [%ld] ", "set", static_cast<long>(pTask->backend),
             static_cast<long>(pTask->id));
        return -1;
    }
    SCHED_PLUGINS plugins;
    if (0 != sched_plugin_init(&plugins, "task_edit", old, pTask)) {
        VLOG_LIBERR("Fail to do plugin init");
        return -1;
    }
    if (0 != sched_plugin_exec(&plugins, SCHED_PLUGIN_STAGE_PRE, 0)) {
        VLOG(LOG_ERR, "Fail to execute task plugin (PRE)");
    }
    int rc = b->pfnSet(pTask);
    if (0 != rc) {
        VLOG_LIBERR("Failed to %s for backend [%ld] id:[%ld] ", "set", static_cast<long>(b->number),
                    static_cast<long>(pTask->id));
        rc = -1;
    }
    if (0 != sched_plugin_exec(&plugins, SCHED_PLUGIN_STAGE_POST, rc)) {
        VLOG(LOG_ERR, "Fail to execute task plugin (POST)");
    }
    sched_plugin_close(&plugins);
    return rc;
}
