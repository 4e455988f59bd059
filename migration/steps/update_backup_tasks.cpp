// UpdateBackupTasks: the crontab job of every backup task becomes a
// scheduler task, and the task's section records the scheduler id
// (schedule_id, -1 for a task without a job). A task without a job whose
// section already names a stored scheduler task running its command keeps
// that id: the step runs at the end of the update and again at the first
// boot, and the second run finds the jobs gone.
//
// The result is 0 when every task was handled and -1 when moving one of them
// failed, so the runner reports a failure only when there was one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>

#include "backup_task_files.h"
#include "updt_config.h"
#include "vexo_iscsi.h"
#include "vexo_schedule.h"
#include "vexosched.h"
#include "vexoschedgetter.h"
#include "vexoschedsetter.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

struct KIND_APP {
    const char *szApp;
    const char *szAction;
};

// By kind number 0 to 4.
const KIND_APP kKindApps[] = {
    {"VEXO.XUI.BackupApp.LocalBackup", "#tree:leaf_usbbkp#"},
    {"VEXO.XUI.BackupApp.NetBackup", "#netbackup:netbkp_subject#"},
    {"VEXO.XUI.BackupApp.S3Backup", "#netbackup:netbkp_s3_main_subject#"},
    {"VEXO.XUI.BackupApp.LUNBackup", "#lunbkp:local_lunbkp#"},
    {"VEXO.XUI.BackupApp.LUNBackup", "#lunbkp:net_lunbkp#"},
};

#define LOG_SCHED_ERR(msg)                                                                                    \
    VLOG(LOG_ERR, msg " [0x%04X %s:%d]", (unsigned)VLIBCErrGet(), VLIBCErrGetFile() ? VLIBCErrGetFile() : "", \
         (int)VLIBCErrGetLine())

// One backup task on its way: its crontab job (when it has one) becomes the
// scheduler task `task`, and its section gets the task's id.
struct Move {
    const BACKUP_TASK_FILE *file;
    const char *szSection;  // in the section list of the file
    int32_t kind;
    size_t offCmd;          // the command, in the mover's pool
    VEXO_SCHED_TASK *task;  // null: no crontab job
    uint64_t digest;        // of task
    bool adopted;           // the task was already stored (see adopt)
    int32_t id;             // the scheduler id written into the section
    bool saved;
};

bool same_text(const char *a, const char *b, size_t n) { return 0 == strncmp(a, b, n); }

// True when two records describe the same task, ids and trigger times left
// aside.
bool same_task(const VEXO_SCHED_TASK *a, const VEXO_SCHED_TASK *b) {
    return a->owner == b->owner && a->state == b->state && a->type == b->type && a->startYear == b->startYear &&
           a->startMonth == b->startMonth && a->startDay == b->startDay && a->runHour == b->runHour &&
           a->runMin == b->runMin && a->repeatHour == b->repeatHour && a->lastWorkHour == b->lastWorkHour &&
           a->simpleEditForm == b->simpleEditForm && a->listable == b->listable && a->canEditName == b->canEditName &&
           a->canEditOwner == b->canEditOwner && a->canRunAppSameTime == b->canRunAppSameTime &&
           a->canRunTaskSameTime == b->canRunTaskSameTime && a->canRunFromUi == b->canRunFromUi &&
           a->canDeleteFromUi == b->canDeleteFromUi && a->canEditFromUi == b->canEditFromUi &&
           same_text(a->szName, b->szName, sizeof a->szName) && same_text(a->szWeek, b->szWeek, sizeof a->szWeek) &&
           same_text(a->szEditDialog, b->szEditDialog, sizeof a->szEditDialog) &&
           same_text(a->szEditForm, b->szEditForm, sizeof a->szEditForm) &&
           same_text(a->szApp, b->szApp, sizeof a->szApp) &&
           same_text(a->szAppName, b->szAppName, sizeof a->szAppName) &&
           same_text(a->szAppArgs, b->szAppArgs, sizeof a->szAppArgs) &&
           same_text(a->szAction, b->szAction, sizeof a->szAction) && same_text(a->szCmd, b->szCmd, sizeof a->szCmd);
}

// FNV-1a over what same_task compares, so that a stored task can be
// remembered without its 35 kB record: equal tasks have equal digests, and
// a digest that matches is only a reason to compare the records.
struct Digest {
    uint64_t h = 14695981039346656037ULL;
    void bytes(const void *p, size_t n) {
        const unsigned char *c = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; ++i) {
            h = (h ^ c[i]) * 1099511628211ULL;
        }
    }
    template <typename T>
    void value(T v) {
        bytes(&v, sizeof v);
    }
    // As same_text compares it: up to the terminator or the field's end.
    void text(const char *sz, size_t n) {
        const size_t len = strnlen(sz, n);
        value(static_cast<uint64_t>(len));
        bytes(sz, len);
    }
};

uint64_t task_digest(const VEXO_SCHED_TASK *t) {
    Digest d;
    d.value(t->owner);
    d.value(t->state);
    d.value(t->type);
    d.value(t->startYear);
    d.value(t->startMonth);
    d.value(t->startDay);
    d.value(t->runHour);
    d.value(t->runMin);
    d.value(t->repeatHour);
    d.value(t->lastWorkHour);
    d.value(t->simpleEditForm);
    d.value(t->listable);
    d.value(t->canEditName);
    d.value(t->canEditOwner);
    d.value(t->canRunAppSameTime);
    d.value(t->canRunTaskSameTime);
    d.value(t->canRunFromUi);
    d.value(t->canDeleteFromUi);
    d.value(t->canEditFromUi);
    d.text(t->szName, sizeof t->szName);
    d.text(t->szWeek, sizeof t->szWeek);
    d.text(t->szEditDialog, sizeof t->szEditDialog);
    d.text(t->szEditForm, sizeof t->szEditForm);
    d.text(t->szApp, sizeof t->szApp);
    d.text(t->szAppName, sizeof t->szAppName);
    d.text(t->szAppArgs, sizeof t->szAppArgs);
    d.text(t->szAction, sizeof t->szAction);
    d.text(t->szCmd, sizeof t->szCmd);
    return d.h;
}

// Strings one after the other in one block, found by their offset (the
// block moves as it grows).
struct TextPool {
    static constexpr size_t NONE = SIZE_MAX;
    char *p = nullptr;
    size_t n = 0;
    size_t cap = 0;
    TextPool() = default;
    TextPool(const TextPool &) = delete;
    TextPool &operator=(const TextPool &) = delete;
    ~TextPool() { free(p); }
    void reset() {
        free(p);
        p = nullptr;
        n = cap = 0;
    }
    // The offset of a copy of the len bytes at sz, NONE when memory runs out.
    size_t add(const char *sz, size_t len) {
        if (n + len + 1 > cap) {
            size_t c = cap > 0 ? cap * 2 : 16384;
            while (c < n + len + 1) {
                c *= 2;
            }
            char *q = static_cast<char *>(realloc(p, c));
            if (nullptr == q) {
                return NONE;
            }
            p = q;
            cap = c;
        }
        memcpy(p + n, sz, len);
        p[n + len] = '\0';
        const size_t off = n;
        n += len + 1;
        return off;
    }
    const char *at(size_t off) const { return p + off; }
};

// The tasks stored before the step, in store order, as little of each as
// the step asks about: its id, whether a move took it over, its digest, and
// its command when it is short enough to be a backup task's (a longer one
// never equals one). A thousand full records would be 35 MB.
struct StoredTasks {
    struct Entry {
        int32_t id;
        bool taken;
        uint64_t digest;
        size_t offCmd;  // into text; TextPool::NONE: none kept
    };
    Entry *entries = nullptr;
    int n = 0;
    int cap = 0;
    TextPool text;
    bool failed = false;
    StoredTasks() = default;
    StoredTasks(const StoredTasks &) = delete;
    StoredTasks &operator=(const StoredTasks &) = delete;
    ~StoredTasks() { reset(); }
    void reset() {
        free(entries);
        entries = nullptr;
        n = cap = 0;
        text.reset();
    }
    void add(const VEXO_SCHED_TASK *t) {
        if (failed) {
            return;
        }
        if (n == cap) {
            int c = cap > 0 ? cap * 2 : 64;
            Entry *p = static_cast<Entry *>(realloc(entries, sizeof(Entry) * static_cast<size_t>(c)));
            if (nullptr == p) {
                failed = true;
                return;
            }
            entries = p;
            cap = c;
        }
        Entry &e = entries[n];
        e.id = t->id;
        e.taken = false;
        e.digest = task_digest(t);
        e.offCmd = TextPool::NONE;
        const size_t len = strnlen(t->szCmd, sizeof t->szCmd);
        if (len < BACKUP_CMD_SIZE && TextPool::NONE == (e.offCmd = text.add(t->szCmd, len))) {
            failed = true;
            return;
        }
        ++n;
    }
    // Lists the store once, keeping no record; a store that cannot be
    // listed offers nothing to take over or keep.
    void load() {
        const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
        VEXO_SCHED_TASK *none = nullptr;
        if (nullptr == b || b->pfnList(&none, remember, this) < 0 || failed) {
            reset();
        }
        sched_task_list_free(none);
    }
    static int remember(const VEXO_SCHED_TASK *t, void *pv) {
        static_cast<StoredTasks *>(pv)->add(t);
        return 0;
    }
};

// Fills pTask (holding the default task) from the crontab entry.
void fill_task(VEXO_SCHED_TASK *pTask, const VEXOSCHEDULE &sch, const char *szCmd, const char *szSection,
               int32_t kind) {
    char szWeek[VEXO_SCHED_WEEK_SIZE];
    for (int d = 0; d < 7; ++d) {
        szWeek[d] = (0 != (sch.dayMask & (1 << d))) ? '1' : '0';
    }
    szWeek[7] = '\0';
    sched_task_set_id(pTask, -1);
    sched_task_set_cmd(pTask, szCmd);
    sched_task_set_state(pTask, VEXO_SCHED_STATE_ENABLED);
    sched_task_set_name(pTask, szSection);
    sched_task_set_app_name(pTask, "#backup:app_name#");
    sched_task_set_app(pTask, kKindApps[kind].szApp);
    sched_task_set_action(pTask, kKindApps[kind].szAction);
    sched_task_set_week(pTask, szWeek);
    sched_task_set_type_weekly(pTask);
    sched_task_set_run_hour(pTask, static_cast<uint32_t>(sch.startHour));
    sched_task_set_run_min(pTask, static_cast<uint32_t>(sch.minute));
    if (sch.lastHour > 0) {
        sched_task_set_last_work_hour(pTask, static_cast<uint32_t>(sch.lastHour));
    }
    if (sch.repeatInterval > 0) {
        sched_task_set_repeat_hour(pTask, static_cast<uint32_t>(sch.repeatInterval));
    }
    sched_task_set_can_run_app_same_time(pTask, 1);
    sched_task_set_can_run_task_same_time(pTask, 1);
    sched_task_set_can_run_from_ui(pTask, 0);
    sched_task_set_owner(pTask, 0);
    sched_task_set_can_edit_name(pTask, 0);
    sched_task_set_can_edit_owner(pTask, 0);
}

// Some sections of one task file, read together: entry i is the section of
// move i (or none).
struct Sections {
    VLIBCHeapGuard names;     // const char *[]: the wanted sections
    VLIBCHeapGuard index;     // int[]: the move of each name
    VLIBCSzHashArray hashes;  // by move
    int count = 0;
    bool loaded = false;
    explicit Sections(int nMoves)
        : names(calloc(static_cast<size_t>(nMoves) + 1, sizeof(char *))),
          index(calloc(static_cast<size_t>(nMoves) + 1, sizeof(int))) {
        (void)hashes.alloc(nMoves, 0);
    }
    void want(int move, const char *szSection) {
        if (nullptr != names.p && nullptr != index.p) {
            static_cast<const char **>(names.p)[count] = szSection;
            static_cast<int *>(index.p)[count++] = move;
        }
    }
    void load(const char *szFile) {
        if (0 == count || nullptr == names.p || nullptr == index.p || nullptr == hashes.p) {
            return;
        }
        // The hashes wait in a second array until the read has filled them.
        VLIBCSzHashArray read;
        if (!read.alloc(count, 1024) ||
            0 != VLIBCFileGetSections(szFile, static_cast<const char *const *>(names.p), count, read.p)) {
            return;
        }
        const int *pIndex = static_cast<const int *>(index.p);
        for (int k = 0; k < count; ++k) {
            hashes.p[pIndex[k]] = read.take(k);
        }
        loaded = true;
    }
    // The hash of move i, handed over (a new empty one when not loaded).
    VLIBC_SZHASH *take(int i) {
        VLIBC_SZHASH *h = nullptr != hashes.p ? hashes.take(i) : nullptr;
        return nullptr != h ? h : VLIBCSzHashAlloc(1024);
    }
};

// Method: the tasks are moved in batches. A batch is collected first (each
// task's crontab job read and turned into a task record), then all its new
// tasks are created with one store write and one crontab sync, every task
// file gets all its ids in one rewrite, and the moved jobs leave the crontab
// in one rewrite, in this order. A kill between these writes leaves tasks
// stored whose jobs are still in the crontab; the next run then finds each
// such task (the same record but for its id) and takes it over instead of
// creating it twice, so it ends with the tree one run gives. A command met a
// second time (a section name given twice) closes the batch first, so that
// its lookup sees the crontab as one move after the other would. A batch
// holds at most SAVE_BATCH task records (35 kB each); a move without a job
// holds none, so the second run, which finds no jobs, is one batch.
struct Mover {
    enum : int { SAVE_BATCH = 32 };
    Move *moves = nullptr;
    int n = 0;
    int cap = 0;
    int nTasks = 0;      // moves of the batch holding a task record
    StoredTasks stored;  // the tasks stored before the step
    TextPool cmds;       // the batch's commands
    VEXO_SCHED_TASK *defaults = nullptr;
    // The crontab as the batch found it, read once for all its lookups; a
    // crontab that cannot be read so is looked up job by job (which logs why).
    VEXO_CRONTAB *crontab = nullptr;
    bool crontabFailed = false;
    int ret = 0;
    Mover() = default;
    Mover(const Mover &) = delete;
    Mover &operator=(const Mover &) = delete;
    ~Mover() {
        clear();
        free(moves);
        sched_task_free(defaults);
    }
    void clear() {
        for (int i = 0; i < n; ++i) {
            sched_task_free(moves[i].task);
        }
        n = 0;
        nTasks = 0;
        cmds.reset();
        // The batch changed the crontab.
        VEXOCrontabFree(crontab);
        crontab = nullptr;
        crontabFailed = false;
    }
    int lookup(const char *szCmd, VEXOSCHEDULE *pSch) {
        if (nullptr == crontab && !crontabFailed) {
            crontab = VEXOCrontabLoad();
            crontabFailed = nullptr == crontab;
        }
        return nullptr != crontab ? VEXOCrontabScheduleGet(crontab, szCmd, pSch) : VEXOScheduleGet(szCmd, pSch);
    }
    const char *cmd(const Move &m) const { return cmds.at(m.offCmd); }
    bool seen(const char *szCmd) const {
        for (int i = 0; i < n; ++i) {
            if (0 == strcmp(cmd(moves[i]), szCmd)) {
                return true;
            }
        }
        return false;
    }
    void adopt();
    // The id a task without a crontab job keeps: the one its section names
    // when that stored task runs its command (this step moved it before:
    // at the end of the update, or in a run that was cut), else -1.
    int32_t kept_id(const VLIBC_SZHASH *pHash, const char *szCmd) const {
        const char *szOld = VLIBCSzHashGetValue(pHash, BACKUP_TASK_KEY_SCHEDULE_ID);
        char *end = nullptr;
        long id = nullptr != szOld ? strtol(szOld, &end, 10) : -1;
        if (nullptr == szOld || end == szOld || '\0' != *end || id <= 0 || id > INT32_MAX) {
            return -1;
        }
        for (int i = 0; i < stored.n; ++i) {
            const StoredTasks::Entry &e = stored.entries[i];
            if (!e.taken && e.id == id && TextPool::NONE != e.offCmd && 0 == strcmp(stored.text.at(e.offCmd), szCmd)) {
                return e.id;
            }
        }
        return -1;
    }
    int add(const BACKUP_TASK_FILE &f, const char *szSection, int32_t kind, const char *szCmd);
    void flush();
    void write_ids();
};

int Mover::add(const BACKUP_TASK_FILE &f, const char *szSection, int32_t kind, const char *szCmd) {
    if (seen(szCmd) || nTasks == SAVE_BATCH) {
        flush();
    }
    if (n == cap) {
        int c = cap > 0 ? cap * 2 : 64;
        Move *p = static_cast<Move *>(realloc(moves, sizeof(Move) * static_cast<size_t>(c)));
        if (nullptr == p) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            LOG_SCHED_ERR("Failed to new task.");
            return -1;
        }
        moves = p;
        cap = c;
    }
    Move &m = moves[n];
    memset(&m, 0, sizeof m);
    m.file = &f;
    m.szSection = szSection;
    m.kind = kind;
    m.id = -1;
    if (TextPool::NONE == (m.offCmd = cmds.add(szCmd, strnlen(szCmd, BACKUP_CMD_SIZE - 1)))) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        LOG_SCHED_ERR("Failed to new task.");
        return -1;
    }
    VEXOSCHEDULE sch;
    memset(&sch, 0, sizeof(sch));
    if (1 == lookup(szCmd, &sch)) {
        // Every new task starts as the scheduler's default task.
        if (nullptr == defaults && nullptr == (defaults = sched_task_alloc())) {
            LOG_SCHED_ERR("Failed to new task.");
            return -1;
        }
        m.task = static_cast<VEXO_SCHED_TASK *>(malloc(sizeof(VEXO_SCHED_TASK)));
        if (nullptr == m.task) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            LOG_SCHED_ERR("Failed to new task.");
            return -1;
        }
        memcpy(m.task, defaults, sizeof(VEXO_SCHED_TASK));
        fill_task(m.task, sch, szCmd, szSection, kind);
        m.digest = task_digest(m.task);
        ++nTasks;
    }
    ++n;
    return 0;
}

// Writes the ids into the sections, one rewrite per task file.
void Mover::write_ids() {
    for (const BACKUP_TASK_FILE &f : kBackupTaskFiles) {
        VLIBC_SECTION_EDIT *edits =
            static_cast<VLIBC_SECTION_EDIT *>(calloc(static_cast<size_t>(n) + 1, sizeof(VLIBC_SECTION_EDIT)));
        int ne = 0;
        bool failed = nullptr == edits;
        // The sections of the file's moves, read in one pass (one read per
        // section when that fails, which then reports per section).
        Sections read(n);
        for (int i = 0; !failed && i < n; ++i) {
            if (moves[i].file == &f && (nullptr == moves[i].task || moves[i].saved)) {
                read.want(i, moves[i].szSection);
            }
        }
        read.load(f.szFile);
        for (int i = 0; !failed && i < n; ++i) {
            Move &m = moves[i];
            if (m.file != &f || (nullptr != m.task && !m.saved)) {
                continue;
            }
            // As VLIBCFileSetSectionValue reads and sets it.
            VLIBC_SZHASH *pHash = read.take(i);
            int count = (nullptr == pHash) ? -1
                        : read.loaded      ? pHash->nRecords
                                           : VLIBCFileGetSection(f.szFile, m.szSection, &pHash);
            if (count > 0 && nullptr == m.task) {
                m.id = kept_id(pHash, cmd(m));
            }
            char szId[16];
            (void)snprintf(szId, sizeof(szId), "%ld", static_cast<long>(m.id));
            if (count <= 0 || VLIBCSzHashSetValue(&pHash, BACKUP_TASK_KEY_SCHEDULE_ID, szId) < 0) {
                if (0 == count) {
                    VLIBC_SET_ERR(VLIBC_ERR_NO_SECTION);
                }
                VLOG(LOG_ERR, "VLIBCFileSetSectionValue() failed!! task=[%s], vexoerr=[0x%04X]", m.szSection,
                     (unsigned)VLIBCErrGet());
                VLIBCSzHashFree(pHash);
                ret = -1;
                continue;
            }
            if (BACKUP_KIND_LUN_LOCAL == m.kind || BACKUP_KIND_LUN_NETWORK == m.kind) {
                // The second value is set on the section as the first left
                // it: its pairs in the order they were written.
                VLIBC_SZHASH *pAgain = VLIBCSzHashAlloc(1024);
                const char *base = reinterpret_cast<const char *>(pHash);
                bool ok = nullptr != pAgain;
                for (int32_t k = 0; ok && k < pHash->nSlots; ++k) {
                    const VLIBC_SZHASH_SLOT &sl = pHash->slots[k];
                    if (0 != sl.offKey) {
                        ok = VLIBCSzHashSetValue(&pAgain, base + sl.offKey,
                                                 0 != sl.offValue ? base + sl.offValue : "") >= 0;
                    }
                }
                if (ok && VLIBCSzHashSetValue(&pAgain, "dest_type", BACKUP_KIND_LUN_LOCAL == m.kind ? "0" : "1") >= 0) {
                    VLIBCSzHashFree(pHash);
                    pHash = pAgain;
                } else {
                    VLIBCSzHashFree(pAgain);
                    VLOG(LOG_ERR, "VLIBCFileSetSectionValue() failed!! task=[%s], vexoerr=[0x%04X]", m.szSection,
                         (unsigned)VLIBCErrGet());
                }
            }
            edits[ne].szSection = m.szSection;
            edits[ne++].pHash = pHash;
        }
        if (failed) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        }
        if (failed || (ne > 0 && VLIBCFileEditSections(f.szFile, edits, ne, BACKUP_TASK_LINE_FORMAT) < 0)) {
            for (int i = 0; i < n; ++i) {
                if (moves[i].file == &f && (nullptr == moves[i].task || moves[i].saved)) {
                    VLOG(LOG_ERR, "VLIBCFileSetSectionValue() failed!! task=[%s], vexoerr=[0x%04X]", moves[i].szSection,
                         (unsigned)VLIBCErrGet());
                }
            }
            ret = -1;
        }
        for (int i = 0; i < ne; ++i) {
            VLIBCSzHashFree(edits[i].pHash);
        }
        free(edits);
    }
}

// Each move of the batch takes over the first stored task equal to its own
// that no move has taken yet. The stored tasks whose digest matches one of
// the batch's are compared record by record in one pass over the store,
// while the pass reads them; tasks this step stored itself are not among
// them.
struct AdoptPass {
    Mover *mover;
    static int visit(const VEXO_SCHED_TASK *t, void *pv) {
        Mover &mv = *static_cast<AdoptPass *>(pv)->mover;
        const uint64_t d = task_digest(t);
        StoredTasks::Entry *entry = nullptr;
        for (int i = 0; i < mv.stored.n && nullptr == entry; ++i) {
            StoredTasks::Entry &e = mv.stored.entries[i];
            entry = (!e.taken && e.id > 0 && e.id == t->id && e.digest == d) ? &e : nullptr;
        }
        // In store order each stored task goes to the first move equal to
        // it, which pairs them as taking the first equal task per move does.
        for (int i = 0; nullptr != entry && i < mv.n; ++i) {
            Move &m = mv.moves[i];
            if (nullptr != m.task && !m.adopted && m.digest == d && same_task(t, m.task)) {
                m.adopted = true;
                m.id = t->id;
                entry->taken = true;
                break;
            }
        }
        return 0;
    }
};

void Mover::adopt() {
    bool candidate = false;
    for (int i = 0; !candidate && i < n; ++i) {
        for (int k = 0; !candidate && nullptr != moves[i].task && k < stored.n; ++k) {
            const StoredTasks::Entry &e = stored.entries[k];
            candidate = !e.taken && e.id > 0 && e.digest == moves[i].digest;
        }
    }
    if (!candidate) {
        return;
    }
    AdoptPass pass{this};
    VEXO_SCHED_TASK *none = nullptr;
    const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
    if (nullptr != b) {
        (void)b->pfnList(&none, AdoptPass::visit, &pass);
    }
    sched_task_list_free(none);
}

void Mover::flush() {
    if (0 == n) {
        return;
    }
    adopt();
    // The new tasks, created together.
    std::unique_ptr<VEXO_SCHED_TASK *[]> owned(new (std::nothrow) VEXO_SCHED_TASK *[static_cast<size_t>(n) + 1]);
    VEXO_SCHED_TASK **created = owned.get();
    int *results = static_cast<int *>(calloc(static_cast<size_t>(n) + 1, sizeof(int)));
    int nc = 0;
    if (nullptr == created || nullptr == results) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        LOG_SCHED_ERR("Save task failed.");
        ret = -1;
    } else {
        for (int i = 0; i < n; ++i) {
            if (nullptr != moves[i].task && !moves[i].adopted) {
                created[nc++] = moves[i].task;
            }
        }
        bool adopted = false;
        for (int i = 0; i < n; ++i) {
            adopted = adopted || moves[i].adopted;
        }
        if (nc > 0) {
            (void)sched_task_save_many(created, nc, results);
        } else if (adopted) {
            // Tasks taken over may still lack their crontab lines.
            const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
            if (nullptr == b || 0 != b->pfnSync()) {
                LOG_SCHED_ERR("Save task failed.");
            }
        }
        int k = 0;
        for (int i = 0; i < n; ++i) {
            Move &m = moves[i];
            if (nullptr == m.task) {
                continue;
            }
            if (m.adopted) {
                m.saved = true;
                continue;
            }
            if (0 != results[k++]) {
                LOG_SCHED_ERR("Save task failed.");
                ret = -1;
                continue;
            }
            if (0 != sched_task_get_id(m.task, &m.id)) {
                LOG_SCHED_ERR("Get schedule id failed.");
                ret = -1;
                continue;
            }
            m.saved = true;
        }
    }
    free(results);
    write_ids();
    // The jobs of the tasks now in the scheduler leave the crontab.
    std::unique_ptr<const char *[]> goneOwned(new (std::nothrow) const char *[static_cast<size_t>(n) + 1]);
    const char **gone = goneOwned.get();
    int nr = 0;
    for (int i = 0; nullptr != gone && i < n; ++i) {
        if (moves[i].saved) {
            gone[nr++] = cmd(moves[i]);
        }
    }
    if (nr > 0) {
        (void)VEXOScheduleRemoveMany(gone, nr, 1);
    }
    clear();
}

// The configurations of the LUN tasks of a section list, read with one
// hold of the lock and one read of the task file.
struct LunConfigs {
    LUNBKP_TASK_CONFIG *configs = nullptr;
    int *results = nullptr;
    const char **names = nullptr;
    int n = 0;
    LunConfigs() = default;
    LunConfigs(const LunConfigs &) = delete;
    LunConfigs &operator=(const LunConfigs &) = delete;
    ~LunConfigs() {
        free(configs);
        free(results);
        free(names);
    }
    void read(const VLIBC_SZLIST *pList) {
        const size_t count = static_cast<size_t>(pList->nItem) + 1;
        configs = static_cast<LUNBKP_TASK_CONFIG *>(calloc(count, sizeof(LUNBKP_TASK_CONFIG)));
        results = static_cast<int *>(calloc(count, sizeof(int)));
        names = static_cast<const char **>(calloc(count, sizeof(char *)));
        if (nullptr == configs || nullptr == results || nullptr == names) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return;
        }
        for (int32_t i = 0; i < pList->nItem; ++i) {
            names[i] = VLIBCSzListGet(pList, i);
        }
        n = pList->nItem;
        (void)iscsi_lunbkp_taskconfig_get_many(names, n, configs, results);
    }
    // Task i's configuration; null when it could not be read.
    const LUNBKP_TASK_CONFIG *get(int32_t i) const { return (i < n && 0 == results[i]) ? &configs[i] : nullptr; }
};

}  // namespace

int UpdateBackupTasks(void) {
    Mover mover;
    // What a killed run of this step may have stored already.
    mover.stored.load();
    VLIBC_SZLIST *lists[sizeof kBackupTaskFiles / sizeof kBackupTaskFiles[0]] = {};
    struct ListsGuard {
        VLIBC_SZLIST **p;
        size_t n;
        ~ListsGuard() {
            for (size_t i = 0; i < n; ++i) {
                VLIBCSzListFree(p[i]);
            }
        }
    } listsGuard{lists, sizeof lists / sizeof lists[0]};
    size_t fi = 0;
    for (const BACKUP_TASK_FILE &f : kBackupTaskFiles) {
        VLIBC_SZLIST *&pList = lists[fi++];
        pList = VLIBCSzListAlloc(0);
        if (nullptr == pList) {
            mover.flush();
            return -1;
        }
        if (VLIBCFileEnumSection(f.szFile, &pList) < 0) {
            continue;
        }
        // The LUN tasks' configurations, read together.
        LunConfigs lun;
        if (BACKUP_KIND_LUN_LOCAL == f.kind) {
            lun.read(pList);
        }
        for (int32_t i = 0; i < pList->nItem; ++i) {
            const char *szSection = VLIBCSzListGet(pList, i);
            int32_t kind = f.kind;
            if (BACKUP_KIND_LUN_LOCAL == f.kind) {
                const LUNBKP_TASK_CONFIG *cfg = lun.get(i);
                if (nullptr == cfg) {
                    VLOG(LOG_ERR, "Failed to get task config, task = %s", szSection);
                    continue;
                }
                kind = ('\0' == cfg->szBkpServer[0] && '\0' == cfg->szBkpIp[0]) ? BACKUP_KIND_LUN_LOCAL
                                                                                : BACKUP_KIND_LUN_NETWORK;
            }
            char szCmd[BACKUP_CMD_SIZE];
            if (BackupTaskCommand(szCmd, sizeof(szCmd), f.szPattern, f.szProgram, szSection) < 0) {
                mover.ret = -1;
                continue;
            }
            if (0 != mover.add(f, szSection, kind, szCmd)) {
                mover.ret = -1;
            }
        }
    }
    mover.flush();
    return mover.ret;
}
