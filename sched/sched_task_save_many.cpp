// Method: many saves of the general backend share one store write and one
// crontab sync. Each record is first checked and prepared as its own save
// would do it: a new task takes the next free id (counting the ids taken by
// the new tasks before it, as one create after the other would) and the
// name "Task <id>" when it has none; an edited task must be stored already,
// and the plugins are told about it as for one edit. Then all records are
// written into the store at once and the crontab is synced once, and the
// plugins learn the outcome. Records of other backends are saved one by one.
// A record's failure (refused schedule, missing stored task, plugins that
// cannot be started for an edit) fails that record alone; a failed store
// write fails all the batched ones and leaves the store files as they were.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sched_internal.h"
#include "sched_lock.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"

namespace {

// What the batch knows of one record.
struct item {
    VEXO_SCHED_TASK *task;
    bool create;
    bool plugins;   // the plugins were started for it
    bool write;     // it goes into the store write
    int32_t oldId;  // a new task's id and name as they came, for a failure
    char *oldName;
    SCHED_PLUGINS p;
    VEXO_SCHED_TASK *stored;  // an edited task as stored (the plugins' old task)
};

int cmp_id(const void *a, const void *b) {
    const int32_t x = *static_cast<const int32_t *>(a);
    const int32_t y = *static_cast<const int32_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The next free id after the n sorted ids, by the rule of one create: 1
// when there is none or the smallest is 2 or more, otherwise one above the
// end of the first run of consecutive ids.
int32_t next_free_id(const int32_t *ids, int n) {
    if (0 == n || ids[0] >= 2) return 1;
    for (int i = 0; i + 1 < n; ++i) {
        if (ids[i + 1] > ids[i] + 1) return ids[i] + 1;
    }
    return ids[n - 1] + 1;
}

// Inserts id into the sorted array of n ids (room for one more).
void insert_sorted(int32_t *ids, int n, int32_t id) {
    int i = n;
    while (i > 0 && ids[i - 1] > id) {
        ids[i] = ids[i - 1];
        --i;
    }
    ids[i] = id;
}

VEXO_SCHED_TASK *find_stored(VEXO_SCHED_TASK *list, int32_t id) {
    for (VEXO_SCHED_TASK *t = list; nullptr != t; t = t->pNext) {
        if (t->id == id) return t;
    }
    return nullptr;
}

// The records of a batch, as a list filter: keeps the stored tasks that one
// of them edits.
struct batch_ids {
    VEXO_SCHED_TASK *const *tasks;
    int n;
};

int in_batch(const VEXO_SCHED_TASK *pTask, void *pCtx) {
    const batch_ids *b = static_cast<const batch_ids *>(pCtx);
    for (int i = 0; i < b->n; ++i) {
        if (VEXO_SCHED_BACKEND_VEXOSCHEDULE == b->tasks[i]->backend && b->tasks[i]->id == pTask->id) return 1;
    }
    return 0;
}

void log_failure(const VEXO_SCHED_TASK *pTask) {
    if (-1 == pTask->id) {
        VLOG_LIBERR("Add task failed. ");
    } else {
        VLOG_LIBERR("Set task failed. [%ld] ", static_cast<long>(pTask->id));
    }
}

// A new record that was not stored gets its id and name back.
void restore_new(item *it) {
    it->task->id = it->oldId;
    memcpy(it->task->szName, it->oldName, strlen(it->oldName) + 1);
}

}  // namespace

int sched_task_save_many(VEXO_SCHED_TASK *const *ppTasks, int nTasks, int *pResults) {
    VLIBC_CHECK_ARG(nTasks >= 0, nTasks, -1);
    VLIBC_CHECK_ARG(0 == nTasks || nullptr != ppTasks, 0, -1);
    for (int i = 0; i < nTasks; ++i) {
        VLIBC_CHECK_ARG(nullptr != ppTasks[i], i, -1);
        if (nullptr != pResults) pResults[i] = -1;
    }
    if (0 == nTasks) return 0;
    if (0 != sched_backend_init()) {
        VLOG_LIBERR("Init backend failed. ");
        return -1;
    }
    // The new ids are free only until the write: listing, writing and the
    // sync under one hold.
    if (0 != sched_lock()) {
        for (int i = 0; i < nTasks; ++i)
            log_failure(ppTasks[i]);
        return -1;
    }
    VLIBCCallGuard unlock(sched_unlock);
    item *items = static_cast<item *>(calloc(static_cast<size_t>(nTasks), sizeof(item)));
    const VEXO_SCHED_TASK **writes = new (std::nothrow) const VEXO_SCHED_TASK *[static_cast<size_t>(nTasks)];
    int32_t *ids = nullptr;
    VEXO_SCHED_TASK *stored = nullptr;
    struct guard {
        item *items;
        int n;
        const VEXO_SCHED_TASK **writes;
        int32_t **ids;
        VEXO_SCHED_TASK **stored;
        ~guard() {
            for (int i = 0; nullptr != items && i < n; ++i)
                free(items[i].oldName);
            free(items);
            delete[] writes;
            free(*ids);
            sched_task_list_free(*stored);
        }
    } g{items, nTasks, writes, &ids, &stored};
    if (nullptr == items || nullptr == writes) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }

    int result = 0;
    bool anyEdit = false;
    for (int i = 0; i < nTasks; ++i) {
        anyEdit = anyEdit || (VEXO_SCHED_BACKEND_VEXOSCHEDULE == ppTasks[i]->backend && -1 != ppTasks[i]->id);
    }
    // The stored ids (every section's, also one the library cannot read),
    // with room for the new ones; the store read once for the ids, the
    // write and the sync.
    SCHED_STORE_BUF store;
    int32_t *found = nullptr;
    const int listed = 0 == sched_store_load(&store) ? sched_vexoschedule_ids(store, &found) : -1;
    ids = found;
    int nCur = listed > 0 ? listed : 0;  // grows with the new tasks
    const int nIds = nCur;
    int32_t *grown = nullptr;
    if (listed >= 0) {
        grown = static_cast<int32_t *>(realloc(ids, sizeof(int32_t) * static_cast<size_t>(nIds + nTasks + 1)));
    }
    if (nullptr == grown && listed >= 0) VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
    if (nullptr != grown) {
        ids = grown;
        qsort(ids, static_cast<size_t>(nIds), sizeof(int32_t), cmp_id);
    }
    // Only the edited tasks as stored, for their plugins: not a copy of
    // every task of the store.
    batch_ids batch{ppTasks, nTasks};
    if (nullptr == grown || (anyEdit && sched_vexoschedule_list(&stored, in_batch, &batch) < 0)) {
        for (int i = 0; i < nTasks; ++i)
            log_failure(ppTasks[i]);
        return -1;
    }

    // Each record checked and prepared as its own save would do it.
    int nWrites = 0;
    for (int i = 0; i < nTasks; ++i) {
        item &it = items[i];
        it.task = ppTasks[i];
        it.create = -1 == it.task->id;
        if (VEXO_SCHED_BACKEND_VEXOSCHEDULE != it.task->backend ||
            (!it.create && nullptr == (it.stored = find_stored(stored, it.task->id)))) {
            // Another backend's task, or one the general store does not hold:
            // saved on its own, which also reports what is wrong with it.
            int rc = sched_task_save(it.task);
            if (nullptr != pResults) pResults[i] = rc;
            if (0 != rc) result = -1;
            continue;
        }
        if (it.create) {
            it.oldId = it.task->id;
            it.oldName = strdup(it.task->szName);
            if (nullptr == it.oldName) {
                VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
                log_failure(it.task);
                result = -1;
                continue;
            }
        }
        // The plugins see a new task before it has its id, as for one create.
        it.plugins = (0 == sched_plugin_init(&it.p, it.create ? "task_create" : "task_edit", it.stored, it.task));
        if (!it.plugins) {
            VLOG_LIBERR("Fail to do plugin init");
        } else if (0 != sched_plugin_exec(&it.p, SCHED_PLUGIN_STAGE_PRE, 0)) {
            VLOG(LOG_ERR, "Fail to execute task plugin (PRE)");
        }
        if (it.create) {
            int32_t id = next_free_id(ids, nCur);
            if ('\0' == it.task->szName[0])
                (void)snprintf(it.task->szName, sizeof it.task->szName, "Task %" PRId32, id);
            it.task->id = id;
        }
        // Only tasks whose schedule the crontab can express are stored; an
        // edit whose plugins cannot be started is not made.
        if (!sched_schedule_valid(it.task) || (!it.create && !it.plugins)) {
            if (it.plugins || it.create) {
                VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
                VLOG_LIBERR("set task failed. [%" PRId32 "] ", it.task->id);
            }
            if (it.create) restore_new(&it);
            log_failure(it.task);
            result = -1;
            continue;
        }
        if (it.create) insert_sorted(ids, nCur++, it.task->id);
        // A task edited twice is stored as its last record.
        for (int j = 0; j < nWrites; ++j) {
            if (writes[j]->id == it.task->id) {
                writes[j] = it.task;
                it.write = true;
                break;
            }
        }
        if (!it.write) {
            writes[nWrites++] = it.task;
            it.write = true;
        }
    }

    int rc = 0;
    if (nWrites > 0) {
        if (sched_store_write_many(writes, nWrites, &store) < 0) {
            VLOG_LIBERR("set task failed. [*] ");
            rc = -1;
            // Nothing was stored: new records stay as they came.
            for (int i = 0; i < nTasks; ++i) {
                item &it = items[i];
                if (it.write && it.create) restore_new(&it);
            }
        } else if (0 != sched_vexoschedule_sync(&store)) {
            VLOG_LIBERR("sync crontab failed. ");
            rc = -1;
        }
    }
    for (int i = 0; i < nTasks; ++i) {
        item &it = items[i];
        if (it.write) {
            if (0 != rc) {
                log_failure(it.task);
                result = -1;
            } else if (nullptr != pResults) {
                pResults[i] = 0;
            }
        }
        if (it.plugins) {
            if (0 != sched_plugin_exec(&it.p, SCHED_PLUGIN_STAGE_POST, it.write ? rc : -1)) {
                VLOG(LOG_ERR, "Fail to execute task plugin (POST)");
            }
            sched_plugin_close(&it.p);
        }
    }
    return result;
}
