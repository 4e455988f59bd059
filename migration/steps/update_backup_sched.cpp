// UpdateBackupSched: the scheduler tasks of the backup tasks get the current
// command of their task and may run beside other runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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

// The tasks of one or more task files, loaded, changed, and saved together:
// one store write and one crontab sync for all of them.
struct Job {
    VEXO_SCHED_TASK **tasks = nullptr;
    int n = 0;
    int cap = 0;
    VEXO_SCHED_TASK *stored = nullptr;  // the general backend's tasks
    bool listed = false;
    Job() = default;
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    ~Job() {
        for (int i = 0; i < n; ++i) {
            sched_task_free(tasks[i]);
        }
        delete[] tasks;
        sched_task_list_free(stored);
    }
    // Loads task id into a new record of the job (null on failure, logged).
    VEXO_SCHED_TASK *load(int32_t id) {
        if (n == cap) {
            int c = cap > 0 ? cap * 2 : 64;
            VEXO_SCHED_TASK **p = new (std::nothrow) VEXO_SCHED_TASK *[static_cast<size_t>(c)];
            if (nullptr == p) {
                VLOG(LOG_ERR, "Failed to malloc task");
                return nullptr;
            }
            for (int i = 0; i < n; ++i) {
                p[i] = tasks[i];
            }
            delete[] tasks;
            tasks = p;
            cap = c;
        }
        // Loading overwrites the whole record: no default task is needed.
        VEXO_SCHED_TASK *pTask = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
        if (nullptr == pTask) {
            VLOG(LOG_ERR, "Failed to malloc task");
            return nullptr;
        }
        pTask->backend = VEXO_SCHED_BACKEND_VEXOSCHEDULE;
        // The store is read once; a task it does not hold is asked for on
        // its own (another backend may have it).
        if (!listed) {
            const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
            listed = nullptr != b && b->pfnList(&stored, nullptr, nullptr) >= 0;
        }
        const VEXO_SCHED_TASK *found = nullptr;
        for (const VEXO_SCHED_TASK *t = stored; nullptr != t; t = t->pNext) {
            if (t->id == id) {
                found = t;
                break;
            }
        }
        if (nullptr != found) {
            VEXO_SCHED_TASK *link = pTask->pNext;
            memcpy(pTask, found, sizeof *pTask);
            pTask->pNext = link;
        } else if (0 != sched_task_load(id, pTask)) {
            VLOG(LOG_ERR, "Failed to load schedule.");
            sched_task_free(pTask);
            return nullptr;
        }
        tasks[n++] = pTask;
        return pTask;
    }
    // Adds the tasks of one task file. Returns 0; -1 when a record cannot be
    // allocated or a task cannot be loaded (the file's later sections are
    // then left out).
    int add_file(const char *szFile, const char *szProgram, const char *szPattern);
    void save() {
        if (0 == n) {
            return;
        }
        int *results = static_cast<int *>(calloc(static_cast<size_t>(n), sizeof(int)));
        int rc = sched_task_save_many(tasks, n, results);
        for (int i = 0; i < n && 0 != rc; ++i) {
            if (nullptr == results || 0 != results[i]) {
                VLOG(LOG_ERR, "Save task failed. [0x%04X %s:%d]", (unsigned)VLIBCErrGet(),
                     VLIBCErrGetFile() ? VLIBCErrGetFile() : "", (int)VLIBCErrGetLine());
            }
        }
        free(results);
    }
};

int Job::add_file(const char *szFile, const char *szProgram, const char *szPattern) {
    VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
    if (nullptr == pList) {
        VLOG(LOG_ERR, "Out of memory.");
        return -1;
    }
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
        char szCmd[BACKUP_CMD_SIZE];
        const bool haveCmd = BackupTaskCommand(szCmd, sizeof(szCmd), szPattern, szProgram, szSection) >= 0;
        VEXO_SCHED_TASK *pTask = load(id);
        if (nullptr == pTask) {
            ret = -1;
            break;
        }
        if (!haveCmd) {
            sched_task_free(tasks[--n]);
            continue;
        }
        sched_task_set_cmd(pTask, szCmd);
        sched_task_set_can_run_task_same_time(pTask, 1);
        sched_task_set_can_run_app_same_time(pTask, 1);
    }
    VLIBCSzListFree(pList);
    return ret;
}

}  // namespace

int UpdateBackupSchedSetting(const char *szFile, const char *szProgram, const char *szPattern) {
    Job job;
    int ret = job.add_file(szFile, szProgram, szPattern);
    job.save();
    return ret;
}

// The tasks of all four files are saved together.
int UpdateBackupSched(void) {
    static const char *const kFailures[] = {
        "UpdateBackupSchedSetting() failed, local backup.",
        "UpdateBackupSchedSetting() failed, network backup.",
        "UpdateBackupSchedSetting() failed, s3 backup",
        "UpdateBackupSchedSetting() failed, lun backup",
    };
    Job job;
    for (size_t i = 0; i < sizeof(kBackupTaskFiles) / sizeof(kBackupTaskFiles[0]); ++i) {
        const BACKUP_TASK_FILE &f = kBackupTaskFiles[i];
        if (0 != job.add_file(f.szFile, f.szProgram, f.szPattern)) {
            VLOG(LOG_ERR, "%s", kFailures[i]);
        }
    }
    job.save();
    return 0;
}
