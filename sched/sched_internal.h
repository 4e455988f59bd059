// Pieces shared by the scheduled-task units and their backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "vexosched.h"

struct VLIBC_SZHASH;

// One "key=value" line of a store section, key and value trimmed, both
// pointing into the store reader's copy of the file.
struct SCHED_PAIR {
    const char *key;
    const char *value;
};

// ------------------------------------------------------------ parameter table

// Fills pTask from the store keys in pHash ("cmd" in base64): a missing
// required key fails, a missing optional one takes its default. Text values
// are cut to their field. Returns 0; -1 (logged, code set) on failure, pTask
// then partly filled.
int sched_task_from_hash(const VLIBC_SZHASH *pHash, VEXO_SCHED_TASK *pTask);
// The same from the pairs of a section as the store reader hands them on
// (see SCHED_PAIR), without building a hash.
int sched_task_from_pairs(const SCHED_PAIR *pPairs, int nPairs, VEXO_SCHED_TASK *pTask);
// Stores every key of pTask into *ppHash ("cmd" base64-encoded). Returns 0;
// -1 (logged, code set) on failure.
int sched_task_to_hash(const VEXO_SCHED_TASK *pTask, VLIBC_SZHASH **ppHash);
// Name of a state or type value, or null when it has none.
const char *sched_state_name(int32_t state);
const char *sched_type_name(int32_t type);

// ------------------------------------------------------------ next trigger

// The local date and time of the task's next run after `now`, as
// "%04u-%02u-%02u %02u:%02u", or "N/A" for a one-time task whose run has
// passed (or a date that never comes, such as a 31st in a 30-day-only
// yearly month). Returns 0; -1 (code 0x3100) for values no run can have
// (month 0, hour above 23, an unknown type).
int sched_next_trigger(const VEXO_SCHED_TASK *pTask, time_t now, char *szOut, size_t cbOut);
// False for the tasks sched_next_trigger refuses (no date computed).
bool sched_schedule_valid(const VEXO_SCHED_TASK *pTask);

// ------------------------------------------------------------ the store

// The sections of a store file, read in one pass, each as the list of its
// pairs in file order (a key may come more than once: the last one counts).
// The callback returns 0 to go on, 1 to stop, -1 to fail the read.
typedef int (*SCHED_PAIRS_FN)(const char *szName, const SCHED_PAIR *pPairs, int nPairs, void *pCtx);
// Reads the sections of the len bytes at buf (need not be terminated); with
// szOnly, only the sections of that name are handed on. Returns 0, 1 when
// the callback stopped, -1 on failure (no memory: 0x0200, or the
// callback's).
int sched_store_parse_pairs(const char *buf, size_t len, SCHED_PAIRS_FN pfn, void *pCtx, const char *szOnly = nullptr);
// The same with each section as a string hash of its pairs (later pairs of
// a key win), built for the callback and freed after it.
typedef int (*SCHED_SECTION_FN)(const char *szName, VLIBC_SZHASH *pHash, void *pCtx);
int sched_store_parse(const char *buf, size_t len, SCHED_SECTION_FN pfn, void *pCtx, const char *szOnly = nullptr);

// The content of a store file, read through one descriptor.
struct SCHED_STORE_BUF {
    char *p = nullptr;
    size_t n = 0;
    bool present = false;  // a trusted store was found
    SCHED_STORE_BUF() = default;
    SCHED_STORE_BUF(const SCHED_STORE_BUF &) = delete;
    SCHED_STORE_BUF &operator=(const SCHED_STORE_BUF &) = delete;
    ~SCHED_STORE_BUF();
};
// Loads the tasks' store: the live copy when it is a trusted regular file
// (owned by root, writable by nobody else, one name); otherwise, or when it
// is missing, the persistent store; neither: no store (present false).
// Returns 0; -1 (logged, code set) when a store exists but cannot be read.
int sched_store_load(SCHED_STORE_BUF *pBuf);
// Loads the file at szPath when it is a regular file (links not followed)
// with no writer but its owner and one name; returns 0 (present false when
// missing or refused), -1 when reading fails.
int sched_store_load_file(const char *szPath, bool blRequireRoot, SCHED_STORE_BUF *pBuf);

// Writes pTask into the general backend's store under id (pTask null: removes
// the section). Returns 1 after a change, 0 when there was nothing to
// remove, -1 (logged, code set) on failure; the store files are unchanged on
// failure, except that the persistent store may already hold the change when
// only the live copy failed. pStore (may be null: the store is loaded) is
// the store as the caller loaded it under the scheduler's lock; after a
// change it holds the store as written.
int sched_store_write(int32_t id, const VEXO_SCHED_TASK *pTask, SCHED_STORE_BUF *pStore = nullptr);

// Writes the nTasks records into the store under their ids (all different),
// each section replaced or appended, with one read and one replacement of
// each store file for all of them. Returns 1 (0 for no task); -1 (logged,
// code set) on failure, with the store files as sched_store_write leaves
// them on failure.
int sched_store_write_many(const VEXO_SCHED_TASK *const *ppTasks, int nTasks, SCHED_STORE_BUF *pStore = nullptr);

// Rewrites szTarget (all or nothing) with the len bytes at buf. A target in
// a directory others can write (the live copy) is given root and mode 0644
// instead of the old file's owner. Returns 0; -1 with the rewrite's code.
int sched_file_replace(const char *szTarget, const char *buf, size_t len, bool blForeignDir);

// Makes the live copy's name replaceable: a directory found there (planted
// by anybody: /tmp is everyone's) is renamed aside, which is logged.
// Returns 0; -1 (logged, 0xD900 or 0x2700) when it stays in the way.
int sched_live_claim(void);

// ------------------------------------------------------------ sync

// The crontab lines of a sync: one per enabled task, its text in one
// buffer, with the task's id and its position in the store.
struct SCHED_SYNC_LINE {
    int32_t id;
    int32_t order;  // equal ids keep store order
    size_t off;
    size_t len;
};
struct SCHED_SYNC_LINES {
    SCHED_SYNC_LINE *lines = nullptr;
    int n = 0;
    int cap = 0;
    int32_t seen = 0;  // tasks met so far
    char *text = nullptr;
    size_t used = 0;
    size_t size = 0;
    SCHED_SYNC_LINES() = default;
    SCHED_SYNC_LINES(const SCHED_SYNC_LINES &) = delete;
    SCHED_SYNC_LINES &operator=(const SCHED_SYNC_LINES &) = delete;
    ~SCHED_SYNC_LINES();
};
// Appends the crontab line of the enabled task t. 0; -1 (0x0200, 0x0100).
int sched_sync_lines_add(SCHED_SYNC_LINES *pLines, const VEXO_SCHED_TASK *t, int32_t order);
// Collects the line of every enabled task of the store content buf (len
// bytes), in one pass that converts only what a line needs. 0 or -1.
int sched_sync_scan(const char *buf, size_t len, SCHED_SYNC_LINES *pOut);

// ------------------------------------------------------------ general backend

// Lists the general backend's tasks (see VEXO_SCHED_BACKEND.pfnList).
int sched_vexoschedule_list(VEXO_SCHED_TASK **ppList, VEXO_SCHED_FILTER pfnFilter, void *pCtx);
// The ids of every section of the store, also those the library cannot
// read, into *ppIds (freed by the caller; null for none). Returns the
// count; -1 (0x3100 for an id out of range, 0x0200).
int sched_vexoschedule_ids(const SCHED_STORE_BUF &store, int32_t **ppIds);
// The next free id of the general backend's store (pStore: as the caller
// loaded it). Returns it; -1 on failure.
int32_t sched_vexoschedule_next_id(const SCHED_STORE_BUF *pStore = nullptr);
// Rewrites /etc/crontab from the store (pStore: as the caller holds it
// under the scheduler's lock). 0 or -1.
int sched_vexoschedule_sync(const SCHED_STORE_BUF *pStore = nullptr);
// Writes the crontab line of one enabled task (without the newline) into
// szLine. Returns its length; -1 when it does not fit.
int sched_crontab_task_line(const VEXO_SCHED_TASK *pTask, char *szLine, size_t cbLine);

// Runs szCmd through "/bin/sh -c" and maps the outcome to a run code
// (VEXO_SCHED_RUN_*), its text into szText.
int sched_run_shell(const char *szCmd, char *szText, size_t cbText);

// The two built-in backends.
extern const VEXO_SCHED_BACKEND gSchedBackendVexoSchedule;
extern const VEXO_SCHED_BACKEND gSchedBackendVexoAutoPower;

// ------------------------------------------------------------ plugins

// The task-scheduler plugins of one edit or create: started for an action
// with the old and the new task, told each stage.
struct SCHED_PLUGINS {
    char szAction[32];
    const VEXO_SCHED_TASK *pOld;
    const VEXO_SCHED_TASK *pNew;
    int nPlugins;
};
enum : int { SCHED_PLUGIN_STAGE_PRE = 4, SCHED_PLUGIN_STAGE_POST = 5 };
// Prepares the plugins of the group for the action. Returns 0; -1 when the
// plugin directory exists but cannot be read.
int sched_plugin_init(SCHED_PLUGINS *pPlugins, const char *szAction, const VEXO_SCHED_TASK *pOld,
                      const VEXO_SCHED_TASK *pNew);
// Runs every plugin for the stage with RESULT = result. Returns 0 when all
// of them exited with 0, else -1.
int sched_plugin_exec(SCHED_PLUGINS *pPlugins, int stage, int result);
// Ends the plugins' use.
void sched_plugin_close(SCHED_PLUGINS *pPlugins);

// The registered backends in registration order (registering first).
int sched_backend_count(void);
const VEXO_SCHED_BACKEND *sched_backend_at(int index);
