// UpdateBackupSched: the scheduler tasks of the backup tasks get the current
// command of their task and may run beside other runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup_task_files.h"
#include "updt_config.h"
#include "vexosched.h"
#include "vexoschedsetter.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

enum : size_t { SCHEDULE_ID_SIZE = 1024 };

// The decimal number of szText when it is one and above 0; else 0.
int32_t positive_id(const char *szText) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(szText, &end, 10);
    if (end == szText || '\0' != *end || 0 != errno || v <= 0 || v > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(v);
}

// The schedule_id of every section of a task file, read in one pass.
struct SectionIds {
    VLIBCSzHashArray hashes;
    void read(const char *szFile, const VLIBC_SZLIST *pList) {
        const int count = pList->nItem;
        VLIBCHeapGuard names(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
        const char **pszNames = static_cast<const char **>(names.p);
        if (nullptr == pszNames || !hashes.alloc(count, 1024)) {
            hashes.reset();
            return;
        }
        for (int i = 0; i < count; ++i) {
            pszNames[i] = VLIBCSzListGet(pList, i);
        }
        if (0 != VLIBCFileGetSections(szFile, pszNames, count, hashes.p)) {
            hashes.reset();
        }
    }
    // As VLIBCFileGetSectionValue(szFile, szSection, schedule_id) for
    // section i: 0 with the value (cut to cbValue - 1), -1 without one.
    int get(const char *szFile, int i, const char *szSection, char *szValue, size_t cbValue) const {
        if (nullptr == hashes.p) {
            return VLIBCFileGetSectionValue(szFile, szSection, BACKUP_TASK_KEY_SCHEDULE_ID, szValue, cbValue);
        }
        const char *v = VLIBCSzHashGetValue(hashes.p[i], BACKUP_TASK_KEY_SCHEDULE_ID);
        if (nullptr == v) {
            return -1;
        }
        (void)snprintf(szValue, cbValue, "%s", v);
        return 0;
    }
};

// The tasks of one or more task files, changed and saved in batches: the
// new command of every task is gathered first (a few hundred bytes each),
// then the tasks are loaded, changed and saved SAVE_BATCH at a time, each
// batch with one pass over the store to load it, one store write and one
// crontab sync. Only a batch of full task records (35 kB each) is ever held,
// however many backup tasks there are.
struct Job {
    enum : int { SAVE_BATCH = 32 };
    enum : int { MAX_FILES = 8 };
    struct Entry {
        int32_t id;
        int file;  // the task file it comes from, in the order added
        char szCmd[BACKUP_CMD_SIZE];
    };
    Entry *entries = nullptr;
    int n = 0;
    int cap = 0;
    int nFiles = 0;
    // A task of the file could not be loaded: its later tasks are left out.
    bool failed[MAX_FILES] = {};
    Job() = default;
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    ~Job() { free(entries); }
    // Gathers the tasks of one task file (at most MAX_FILES files). Returns
    // 0; -1 when memory runs out (the file's later sections are then left
    // out).
    int add_file(const char *szFile, const char *szProgram, const char *szPattern);
    // Loads, changes and saves every gathered task, a batch at a time; a
    // task that cannot be loaded (logged) marks its file failed.
    void save();

private:
    void save_batch(const Entry *pBatch, int nBatch);
};

int Job::add_file(const char *szFile, const char *szProgram, const char *szPattern) {
    VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
    if (nullptr == pList) {
        VLOG(LOG_ERR, "Out of memory.");
        return -1;
    }
    const int file = nFiles < MAX_FILES ? nFiles++ : MAX_FILES - 1;
    if (VLIBCFileEnumSection(szFile, &pList) <= 0) {
        VLIBCSzListFree(pList);
        return 0;
    }
    int ret = 0;
    // Every section read in one pass; when that fails, one read per section
    // as before.
    SectionIds ids;
    ids.read(szFile, pList);
    for (int32_t i = 0; i < pList->nItem; ++i) {
        const char *szSection = VLIBCSzListGet(pList, i);
        char szId[SCHEDULE_ID_SIZE];
        if (0 != ids.get(szFile, i, szSection, szId, sizeof(szId))) {
            continue;
        }
        const int32_t id = positive_id(szId);
        if (0 == id) {
            continue;
        }
        if (n == cap) {
            int c = cap > 0 ? cap * 2 : 64;
            Entry *p = static_cast<Entry *>(realloc(entries, sizeof(Entry) * static_cast<size_t>(c)));
            if (nullptr == p) {
                VLOG(LOG_ERR, "Failed to malloc task");
                ret = -1;
                break;
            }
            entries = p;
            cap = c;
        }
        Entry &e = entries[n];
        if (BackupTaskCommand(e.szCmd, sizeof(e.szCmd), szPattern, szProgram, szSection) < 0) {
            continue;
        }
        e.id = id;
        e.file = file;
        ++n;
    }
    VLIBCSzListFree(pList);
    return ret;
}

// The list filter of a batch: the stored tasks it names.
struct batch_filter {
    const Job::Entry *entries;
    int n;
};

int in_batch(const VEXO_SCHED_TASK *pTask, void *pCtx) {
    const batch_filter *b = static_cast<const batch_filter *>(pCtx);
    for (int i = 0; i < b->n; ++i) {
        if (b->entries[i].id == pTask->id) {
            return 1;
        }
    }
    return 0;
}

void Job::save_batch(const Entry *pBatch, int nBatch) {
    VEXO_SCHED_TASK *stored = nullptr;
    VEXO_SCHED_TASK *tasks[SAVE_BATCH] = {};
    int nTasks = 0;
    struct guard {
        VEXO_SCHED_TASK **tasks;
        int *n;
        VEXO_SCHED_TASK **stored;
        ~guard() {
            for (int i = 0; i < *n; ++i) {
                sched_task_free(tasks[i]);
            }
            sched_task_list_free(*stored);
        }
    } g{tasks, &nTasks, &stored};
    // The batch's tasks from one pass over the store; a task it does not
    // hold is asked for on its own (another backend may have it).
    batch_filter filter{pBatch, nBatch};
    const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
    if (nullptr == b || b->pfnList(&stored, in_batch, &filter) < 0) {
        stored = nullptr;
    }
    for (int i = 0; i < nBatch; ++i) {
        if (failed[pBatch[i].file]) {
            continue;
        }
        VEXO_SCHED_TASK *pTask = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
        if (nullptr == pTask) {
            VLOG(LOG_ERR, "Failed to malloc task");
            failed[pBatch[i].file] = true;
            continue;
        }
        pTask->backend = VEXO_SCHED_BACKEND_VEXOSCHEDULE;
        const VEXO_SCHED_TASK *found = nullptr;
        for (const VEXO_SCHED_TASK *t = stored; nullptr != t && nullptr == found; t = t->pNext) {
            found = t->id == pBatch[i].id ? t : nullptr;
        }
        if (nullptr != found) {
            memcpy(pTask, found, sizeof *pTask);
            pTask->pNext = nullptr;
        } else if (0 != sched_task_load(pBatch[i].id, pTask)) {
            VLOG(LOG_ERR, "Failed to load schedule.");
            sched_task_free(pTask);
            failed[pBatch[i].file] = true;
            continue;
        }
        sched_task_set_cmd(pTask, pBatch[i].szCmd);
        sched_task_set_can_run_task_same_time(pTask, 1);
        sched_task_set_can_run_app_same_time(pTask, 1);
        tasks[nTasks++] = pTask;
    }
    // The copies of the store are no longer needed while saving.
    sched_task_list_free(stored);
    stored = nullptr;
    if (0 == nTasks) {
        return;
    }
    int results[SAVE_BATCH] = {};
    if (0 != sched_task_save_many(tasks, nTasks, results)) {
        for (int i = 0; i < nTasks; ++i) {
            if (0 != results[i]) {
                VLOG(LOG_ERR, "Save task failed. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(),
                     VLIBCErrGetFile() ? VLIBCErrGetFile() : "", (int)VLIBCErrGetLine());
            }
        }
    }
}

void Job::save() {
    for (int i = 0; i < n; i += SAVE_BATCH) {
        save_batch(entries + i, n - i < SAVE_BATCH ? n - i : SAVE_BATCH);
    }
}

}  // namespace

int UpdateBackupSchedSetting(const char *szFile, const char *szProgram, const char *szPattern) {
    Job job;
    int ret = job.add_file(szFile, szProgram, szPattern);
    job.save();
    return job.failed[0] ? -1 : ret;
}

// The tasks of all four files are saved together.
int UpdateBackupSched(void) {
    static const char *const kFailures[] = {
        "UpdateBackupSchedSetting() failed, local backup.",
        "UpdateBackupSchedSetting() failed, network backup.",
        "UpdateBackupSchedSetting() failed, s3 backup",
        "UpdateBackupSchedSetting() failed, lun backup",
    };
    constexpr size_t kFiles = sizeof(kBackupTaskFiles) / sizeof(kBackupTaskFiles[0]);
    static_assert(kFiles <= Job::MAX_FILES, "one failure mark per file");
    Job job;
    bool gatherFailed[kFiles] = {};
    for (size_t i = 0; i < kFiles; ++i) {
        const BACKUP_TASK_FILE &f = kBackupTaskFiles[i];
        gatherFailed[i] = 0 != job.add_file(f.szFile, f.szProgram, f.szPattern);
    }
    job.save();
    for (size_t i = 0; i < kFiles; ++i) {
        if (gatherFailed[i] || job.failed[i]) {
            VLOG(LOG_ERR, "%s", kFailures[i]);
        }
    }
    return 0;
}
