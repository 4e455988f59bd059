// Creating a task tells the task-scheduler plugins as an edit does, with the
// action "task_create", no old task and the new one: before the change
// (stage 4) and after it (stage 5, with the result), whether the creation
// succeeded or failed, so a plugin that keeps something per task learns of
// every new task and of every attempt that came to nothing. The plugins
// cannot stop a creation: their failures are only logged.
#include "sched_internal.h"
#include "vlibc_log.h"

int sched_task_create(VEXO_SCHED_TASK *pTask) {
    VLIBC_CHECK_ARG(nullptr != pTask, 0, -1);
    if (0 != sched_backend_init()) {
        VLOG_LIBERR("Init backend failed. ");
        return -1;
    }
    const VEXO_SCHED_BACKEND *b = sched_backend_find(pTask->backend);
    if (nullptr == b) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        VLOG(LOG_ERR, "No %s backend (%ld) is found for task [%ld] ", "create", static_cast<long>(pTask->backend),
             static_cast<long>(pTask->id));
        return -1;
    }
    SCHED_PLUGINS plugins;
    bool havePlugins = (0 == sched_plugin_init(&plugins, "task_create", nullptr, pTask));
    if (!havePlugins) {
        VLOG_LIBERR("Fail to do plugin init");
    } else if (0 != sched_plugin_exec(&plugins, SCHED_PLUGIN_STAGE_PRE, 0)) {
        VLOG(LOG_ERR, "Fail to execute task plugin (PRE)");
    }
    int rc = b->pfnCreate(pTask);
    if (0 != rc) {
        VLOG_LIBERR("Failed to %s for backend [%ld] id:[%ld] ", "create", static_cast<long>(b->number),
                    static_cast<long>(pTask->id));
        rc = -1;
    }
    if (havePlugins) {
        if (0 != sched_plugin_exec(&plugins, SCHED_PLUGIN_STAGE_POST, rc)) {
            VLOG(LOG_ERR, "Fail to execute task plugin (POST)");
        }
        sched_plugin_close(&plugins);
    }
    return rc;
}
