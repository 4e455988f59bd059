// The general backend: tasks in the sectioned store, run through cron.
//
// Method: every reader walks the store once (sched_store_parse_pairs) with
// one scratch record: each section is converted straight from its pairs (no
// string hash per task), given its next trigger time and handed on, so
// listing and loading never hold more than one full record besides what
// the caller keeps. The next free id comes from the section headers alone,
// and the sync converts only what a crontab line needs (sched_sync_scan):
// it keeps each enabled task's id and line, sorts those by id when the
// store is out of order and writes the new crontab through the
// all-or-nothing rewrite: the foreign lines of the old crontab first, as
// they were, then one line per task. A create, edit or remove reads the
// store once, under the scheduler's lock, and syncs from what it wrote.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "sched_internal.h"
#include "sched_lock.h"
#include "vexo_schedule.h"
#include "vlibc_exec.h"
#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// What the walker does with each converted task: 0 go on, 1 stop, -1 fail.
typedef int (*TASK_FN)(VEXO_SCHED_TASK *pTask, void *pCtx);

struct walk_ctx {
    TASK_FN fn;
    void *ctx;
    VEXO_SCHED_TASK *scratch;
    time_t now;
    const char *only;  // a section name, or null for all
    bool found;
};

// Converts one section into the scratch record: 0, or -1 (logged). The
// conversion sets every field the table reads; the three it does not are
// set here, so the 37 kB record is not cleared for every task.
int convert_section(const SCHED_PAIR *pPairs, int nPairs, VEXO_SCHED_TASK *t, time_t now) {
    t->pNext = nullptr;
    t->szNextTriggerTime[0] = '\0';
    if (0 != sched_task_from_pairs(pPairs, nPairs, t)) {
        VLOG_LIBERR("Init task from hash failed. ");
        return -1;
    }
    t->backend = VEXO_SCHED_BACKEND_VEXOSCHEDULE;
    if (0 != sched_next_trigger(t, now, t->szNextTriggerTime, sizeof t->szNextTriggerTime)) {
        VLOG_LIBERR("Failed to obtain next trigger time. id:[%" PRId32 "]. ", t->id);
        return -1;
    }
    return 0;
}

int walk_section(const char *szName, const SCHED_PAIR *pPairs, int nPairs, void *pv) {
    walk_ctx *w = static_cast<walk_ctx *>(pv);
    if (nullptr != w->only && 0 != strcmp(szName, w->only)) return 0;
    if (nullptr != w->only) w->found = true;
    if (0 != convert_section(pPairs, nPairs, w->scratch, w->now)) {
        VLOG_LIBERR("Get section [%s] from [%s] failed. ", szName, VEXO_SCHED_LIVE_PATH);
        if (nullptr != w->only) return -1;  // the task asked for cannot be read
        return 0;                           // a bad section is left out of the list
    }
    int rc = w->fn(w->scratch, w->ctx);
    if (nullptr != w->only && 0 == rc) return 1;
    return rc;
}

// Walks the tasks of the store (only: the first section of that name).
// Returns 0 (or 1 when the callback stopped), -1 on failure.
int walk_tasks(const char *only, TASK_FN fn, void *ctx, bool *pFound) {
    SCHED_STORE_BUF store;
    if (nullptr != pFound) *pFound = false;
    if (0 != sched_store_load(&store)) return -1;
    if (!store.present) return 0;
    VEXO_SCHED_TASK *scratch = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
    if (nullptr == scratch) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    walk_ctx w{fn, ctx, scratch, time(nullptr), only, false};
    int rc = sched_store_parse_pairs(store.p, store.n, walk_section, &w, only);
    free(scratch);
    if (nullptr != pFound) *pFound = w.found;
    return rc;
}

// ------------------------------------------------------------------- list

struct list_ctx {
    VEXO_SCHED_FILTER filter;
    void *filterCtx;
    VEXO_SCHED_TASK *head;
    VEXO_SCHED_TASK **tail;
    int count;
};

int collect_task(VEXO_SCHED_TASK *t, void *pv) {
    list_ctx *l = static_cast<list_ctx *>(pv);
    if (nullptr != l->filter && 0 == l->filter(t, l->filterCtx)) return 0;
    VEXO_SCHED_TASK *copy = static_cast<VEXO_SCHED_TASK *>(malloc(sizeof *copy));
    if (nullptr == copy) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    memcpy(copy, t, sizeof *copy);
    copy->pNext = nullptr;
    *l->tail = copy;
    l->tail = &copy->pNext;
    ++l->count;
    return 0;
}

// ------------------------------------------------------------------- ids

struct id_ctx {
    int32_t *ids;
    int n;
    int cap;
};

// Every section's id, from its name: a section the library cannot read
// still holds its id, which a new task must not take over. A name that is
// no number is no task's.
int collect_id(const char *szName, const SCHED_PAIR *, int, void *pv) {
    id_ctx *c = static_cast<id_ctx *>(pv);
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(szName, &end, 10);
    if (end == szName || '\0' != *end || 0 != errno) return 0;
    if (v < 0 || v >= INT32_MAX) {
        // No new id can be told apart from it (or follow it).
        VLIBC_SET_ERR(VLIBC_ERR_FORMAT);
        VLOG(LOG_ERR, "task id [%s] of %s is out of range", szName, VEXO_SCHED_LIVE_PATH);
        return -1;
    }
    if (c->n == c->cap) {
        int cap = c->cap > 0 ? c->cap * 2 : 64;
        int32_t *p = static_cast<int32_t *>(realloc(c->ids, sizeof(int32_t) * static_cast<size_t>(cap)));
        if (nullptr == p) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            VLOG_LIBERR("Alloc id slot failed. num:[%d] ", cap);
            return -1;
        }
        c->ids = p;
        c->cap = cap;
    }
    c->ids[c->n++] = static_cast<int32_t>(v);
    return 0;
}

int cmp_id(const void *a, const void *b) {
    int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// ------------------------------------------------------------------- sync

// A line of the library's own: it runs the runner, under its path or the
// one older builds used.
bool is_task_line(const char *buf, size_t n) {
    return nullptr != memmem(buf, n, VEXO_SCHED_RUNNER, sizeof VEXO_SCHED_RUNNER - 1) ||
           nullptr != memmem(buf, n, VEXO_SCHED_OLD_RUNNER, sizeof VEXO_SCHED_OLD_RUNNER - 1);
}

int cmp_line(const void *a, const void *b) {
    const SCHED_SYNC_LINE *x = static_cast<const SCHED_SYNC_LINE *>(a), *y = static_cast<const SCHED_SYNC_LINE *>(b);
    if (x->id != y->id) return x->id < y->id ? -1 : 1;
    return x->order < y->order ? -1 : (x->order > y->order ? 1 : 0);
}

struct crontab_ctx {
    FILE *old;
    const SCHED_SYNC_LINES *lines;
};

int write_crontab(FILE *out, void *pv) {
    crontab_ctx *c = static_cast<crontab_ctx *>(pv);
    VLIBCLineBuf line;
    ssize_t n;
    bool lastHadNewline = true;
    bool writeError = false;
    while ((n = line.read(c->old)) > 0) {
        const char *buf = line.p;
        if (is_task_line(buf, static_cast<size_t>(n))) continue;
        if (static_cast<size_t>(n) != fwrite(buf, 1, static_cast<size_t>(n), out)) {
            writeError = true;
            break;
        }
        lastHadNewline = ('\n' == buf[n - 1]);
    }
    // getline reports a failed allocation like the end of the file.
    bool readError = !writeError && 0 == feof(c->old);
    if (writeError || readError) {
        VLIBC_SET_ERR(readError ? VLIBC_ERR_READ : VLIBC_ERR_WRITE);
        return -1;
    }
    if (!lastHadNewline && EOF == fputc('\n', out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    const SCHED_SYNC_LINES *l = c->lines;
    for (int i = 0; i < l->n; ++i) {
        // A store holding one id twice gets one line for it.
        if (i > 0 && l->lines[i].id == l->lines[i - 1].id) continue;
        if (l->lines[i].len != fwrite(l->text + l->lines[i].off, 1, l->lines[i].len, out)) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    return 0;
}

// ------------------------------------------------------------------- operations

int vs_get_default(VEXO_SCHED_TASK *pTask) {
    int32_t next = sched_vexoschedule_next_id();
    if (next < 0) return -1;
    VLIBC_SZHASH *hash = VLIBCSzHashAlloc(1024);
    if (nullptr == hash) return -1;
    char name[32];
    (void)snprintf(name, sizeof name, "Task %" PRId32, next);
    const char *const pairs[][2] = {
        {"id", "-1"},         {"name", name},       {"run hour", "0"}, {"run min", "0"}, {"start year", "0"},
        {"start month", "0"}, {"start day", "0"},   {"app", ""},       {"app name", ""}, {"action", ""},
        {"cmd", ""},          {"state", "enabled"}, {"type", "daily"},
    };
    int rc = 0;
    for (const auto &kv : pairs) {
        if (VLIBCSzHashSetValue(&hash, kv[0], kv[1]) < 0) {
            VLOG_LIBERR("Set hash value failed. key:[%s], val:[%s]. ", kv[0], kv[1]);
            rc = -1;
            break;
        }
    }
    if (0 == rc) {
        VEXO_SCHED_TASK *link = pTask->pNext;
        memset(pTask, 0, sizeof *pTask);
        pTask->pNext = link;
        if (0 != sched_task_from_hash(hash, pTask)) {
            VLOG_LIBERR("Init task from hash failed. ");
            rc = -1;
        } else {
            pTask->backend = VEXO_SCHED_BACKEND_VEXOSCHEDULE;
            sched_next_trigger(pTask, time(nullptr), pTask->szNextTriggerTime, sizeof pTask->szNextTriggerTime);
        }
    }
    VLIBCSzHashFree(hash);
    return rc;
}

// Only tasks whose schedule the crontab can express are stored: anything
// else could not be read back and would silently drop out of every list.
int check_storable(const VEXO_SCHED_TASK *pTask) {
    char trigger[VEXO_SCHED_TRIGGER_SIZE];
    if (0 != sched_next_trigger(pTask, time(nullptr), trigger, sizeof trigger)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    return 0;
}

int vs_set(VEXO_SCHED_TASK *pTask) {
    if (0 != sched_lock()) {
        VLOG_LIBERR("set task failed. [%" PRId32 "] ", pTask->id);
        return -1;
    }
    VLIBCCallGuard unlock(sched_unlock);
    // The store read once: written from it, the crontab synced from what
    // was written.
    SCHED_STORE_BUF store;
    if (0 != check_storable(pTask) || 0 != sched_store_load(&store) ||
        sched_store_write(pTask->id, pTask, &store) < 0) {
        VLOG_LIBERR("set task failed. [%" PRId32 "] ", pTask->id);
        return -1;
    }
    if (0 != sched_vexoschedule_sync(&store)) {
        VLOG_LIBERR("sync crontab failed. ");
        return -1;
    }
    return 0;
}

int vs_create(VEXO_SCHED_TASK *pTask) {
    // The id is free only until the write: both under one hold.
    if (0 != sched_lock()) return -1;
    VLIBCCallGuard unlock(sched_unlock);
    SCHED_STORE_BUF store;
    if (0 != sched_store_load(&store)) return -1;
    int32_t id = sched_vexoschedule_next_id(&store);
    if (id < 0) return -1;
    char oldName[VEXO_SCHED_NAME_SIZE];
    memcpy(oldName, pTask->szName, sizeof oldName);
    int32_t oldId = pTask->id;
    if ('\0' == pTask->szName[0]) (void)snprintf(pTask->szName, sizeof pTask->szName, "Task %" PRId32, id);
    pTask->id = id;
    if (0 != check_storable(pTask) || sched_store_write(id, pTask, &store) < 0) {
        VLOG_LIBERR("set task failed. [%" PRId32 "] ", id);
        // Nothing was stored: the caller's record stays as it came.
        pTask->id = oldId;
        memcpy(pTask->szName, oldName, sizeof oldName);
        return -1;
    }
    if (0 != sched_vexoschedule_sync(&store)) {
        VLOG_LIBERR("sync crontab failed. ");
        return -1;
    }
    return 0;
}

int vs_remove(int32_t id) {
    if (0 != sched_lock()) return -1;
    VLIBCCallGuard unlock(sched_unlock);
    SCHED_STORE_BUF store;
    if (0 != sched_store_load(&store)) return -1;
    int rc = sched_store_write(id, nullptr, &store);
    if (rc <= 0) return rc;
    if (0 != sched_vexoschedule_sync(&store)) {
        VLOG_LIBERR("sync crontab failed. ");
        return -1;
    }
    return 1;
}

int copy_found(VEXO_SCHED_TASK *t, void *pv) {
    VEXO_SCHED_TASK *dst = static_cast<VEXO_SCHED_TASK *>(pv);
    VEXO_SCHED_TASK *link = dst->pNext;
    memcpy(dst, t, sizeof *dst);
    dst->pNext = link;
    return 0;
}

int vs_get_by_id(int32_t id, VEXO_SCHED_TASK *pTask) {
    pTask->backend = VEXO_SCHED_BACKEND_VEXOSCHEDULE;
    pTask->state = VEXO_SCHED_STATE_NOT_EXISTED;
    char section[16];
    (void)snprintf(section, sizeof section, "%" PRId32, id);
    bool found = false;
    if (walk_tasks(section, copy_found, pTask, &found) < 0) return -1;
    return found ? 1 : 0;
}

int vs_run(const VEXO_SCHED_TASK *pTask, char *szText, size_t cbText) {
    return sched_run_shell(pTask->szCmd, szText, cbText);
}

int vs_list(VEXO_SCHED_TASK **ppList, VEXO_SCHED_FILTER pfnFilter, void *pCtx) {
    list_ctx l{pfnFilter, pCtx, nullptr, nullptr, 0};
    l.tail = &l.head;
    if (walk_tasks(nullptr, collect_task, &l, nullptr) < 0) {
        sched_task_list_free(l.head);
        *ppList = nullptr;
        return -1;
    }
    *ppList = l.head;
    return l.count;
}

}  // namespace

int sched_vexoschedule_list(VEXO_SCHED_TASK **ppList, VEXO_SCHED_FILTER pfnFilter, void *pCtx) {
    return vs_list(ppList, pfnFilter, pCtx);
}

int sched_vexoschedule_ids(const SCHED_STORE_BUF &store, int32_t **ppIds) {
    id_ctx c{nullptr, 0, 0};
    *ppIds = nullptr;
    // Only the section headers are looked at: each '[' that starts a line,
    // found by a search that skips the bodies.
    const char *const end = store.present ? store.p + store.n : store.p;
    for (const char *p = store.present ? store.p : end; p < end;) {
        const char *open = static_cast<const char *>(memchr(p, '[', static_cast<size_t>(end - p)));
        if (nullptr == open) break;
        const char *nl = static_cast<const char *>(memchr(open, '\n', static_cast<size_t>(end - open)));
        const char *next = nullptr != nl ? nl + 1 : end;
        if ((open == store.p || '\n' == open[-1]) &&
            1 == VLIBCFileIsSectionLine(open, static_cast<size_t>(next - open))) {
            // The name lies between '[' and the last ']' before trailing
            // white space, as the store reader takes it.
            const char *close = next;
            while (close > open && '\0' != close[-1] && nullptr != strchr(" \t\n\v\f\r", close[-1]))
                --close;
            char name[256];
            const size_t len = static_cast<size_t>(close - 1 - (open + 1));
            // A longer name is a number only when out of every id's range.
            const size_t cut = len < sizeof name ? len : sizeof name - 1;
            memcpy(name, open + 1, cut);
            name[cut] = '\0';
            if (0 != collect_id(name, nullptr, 0, &c)) {
                free(c.ids);
                return -1;
            }
        }
        p = next;
    }
    *ppIds = c.ids;
    return c.n;
}

int32_t sched_vexoschedule_next_id(const SCHED_STORE_BUF *pStore) {
    SCHED_STORE_BUF own;
    if (nullptr == pStore && 0 != sched_store_load(&own)) return -1;
    id_ctx c{nullptr, 0, 0};
    c.n = sched_vexoschedule_ids(nullptr != pStore ? *pStore : own, &c.ids);
    if (c.n < 0) return -1;
    int32_t next = 1;
    if (c.n > 0) {
        bool sorted = true;
        for (int i = 1; i < c.n && sorted; ++i)
            sorted = c.ids[i - 1] <= c.ids[i];
        if (!sorted) qsort(c.ids, static_cast<size_t>(c.n), sizeof(int32_t), cmp_id);
        if (c.ids[0] < 2) {
            // One above the end of the first run of consecutive ids.
            next = c.ids[c.n - 1] + 1;
            for (int i = 0; i + 1 < c.n; ++i) {
                if (c.ids[i + 1] > c.ids[i] + 1) {
                    next = c.ids[i] + 1;
                    break;
                }
            }
        }
    }
    free(c.ids);
    return next;
}

namespace {

// A line under construction, formatted by hand: a sync writes thousands.
struct line_buf {
    char buf[512];
    size_t n = 0;
    bool full = false;
    void put(const char *s, size_t len) {
        if (n + len >= sizeof buf) {
            full = true;
            return;
        }
        memcpy(buf + n, s, len);
        n += len;
    }
    void put(const char *s) { put(s, strlen(s)); }
    void put(char c) { put(&c, 1); }
    void put_u(uint32_t v) {
        char d[10];
        size_t i = sizeof d;
        do {
            d[--i] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (0 != v);
        put(d + i, sizeof d - i);
    }
};

}  // namespace

int sched_crontab_task_line(const VEXO_SCHED_TASK *t, char *szLine, size_t cbLine) {
    line_buf l;
    l.put_u(t->runMin);
    l.put('\t');
    if (0 == t->repeatHour) {
        l.put_u(t->runHour);
    } else {
        const uint32_t last = t->lastWorkHour > t->runHour ? t->lastWorkHour : t->runHour;
        for (uint32_t h = t->runHour; h <= last && !l.full; h += t->repeatHour) {
            if (h != t->runHour) l.put(',');
            l.put_u(h);
            if (h > UINT32_MAX - t->repeatHour) break;
        }
    }
    l.put('\t');
    switch (t->type) {
        case VEXO_SCHED_TYPE_ONCE:
        case VEXO_SCHED_TYPE_YEARLY:
            l.put_u(t->startDay);
            l.put('\t');
            l.put_u(t->startMonth);
            l.put("\t*\t");
            break;
        case VEXO_SCHED_TYPE_MONTHLY:
            l.put_u(t->startDay);
            l.put("\t*\t*\t");
            break;
        case VEXO_SCHED_TYPE_WEEKLY: {
            l.put("*\t*\t");
            const size_t len = strnlen(t->szWeek, sizeof t->szWeek);
            bool first = true;
            for (size_t d = 0; d < len && d < 7; ++d) {
                if ('0' == t->szWeek[d]) continue;
                if (!first) l.put(',');
                l.put_u(static_cast<uint32_t>(d));
                first = false;
            }
            l.put('\t');
            break;
        }
        default:
            l.put("*\t*\t*\t");
            break;
    }
    l.put("root\t" VEXO_SCHED_RUNNER " --run id=");
    if (t->id < 0) l.put('-');
    l.put_u(t->id < 0 ? 0U - static_cast<uint32_t>(t->id) : static_cast<uint32_t>(t->id));
    if (l.full || l.n >= cbLine) return -1;
    memcpy(szLine, l.buf, l.n);
    szLine[l.n] = '\0';
    return static_cast<int>(l.n);
}

int sched_vexoschedule_sync(const SCHED_STORE_BUF *pStore) {
    // The store read and the crontab rewrite under one hold: a line another
    // writer adds in between would be lost by the rename.
    if (0 != sched_lock()) {
        VLOG_LIBERR("sync task list failed. ");
        return -1;
    }
    VLIBCCallGuard unlock(sched_unlock);
    SCHED_SYNC_LINES s;
    SCHED_STORE_BUF own;
    const SCHED_STORE_BUF &store = nullptr != pStore ? *pStore : own;
    if ((nullptr == pStore && 0 != sched_store_load(&own)) ||
        (store.present && 0 != sched_sync_scan(store.p, store.n, &s))) {
        VLOG_LIBERR("get task list failed. ");
        return -1;
    }
    bool sorted = true;
    for (int i = 1; i < s.n && sorted; ++i)
        sorted = 0 >= cmp_line(&s.lines[i - 1], &s.lines[i]);
    if (!sorted) qsort(s.lines, static_cast<size_t>(s.n), sizeof(SCHED_SYNC_LINE), cmp_line);

    FILE *old = fopen(VEXO_CRONTAB_PATH, "re");
    if (nullptr == old) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        VLOG_LIBERR("sync task list failed. ");
        return -1;
    }
    struct file_guard {
        FILE *fp;
        ~file_guard() {
            int saved = errno;
            (void)fclose(fp);
            errno = saved;
        }
    } fg{old};
    struct stat st;
    if (0 != fstat(fileno(old), &st) || S_ISDIR(st.st_mode)) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        VLOG_LIBERR("sync task list failed. ");
        return -1;
    }
    crontab_ctx c{old, &s};
    if (0 != VLIBIFileRewrite(VEXO_CRONTAB_PATH, write_crontab, &c)) {
        VLOG_LIBERR("sync task list failed. ");
        return -1;
    }
    if (1 == VLIBCFileIsRegular(VEXO_CROND_PID_PATH) && 0 != VLIBCExec("/bin/sh", "-c", VEXO_CROND_HUP_CMD)) {
        VLOG(LOG_ERR, "Failed to hup crond.");
    }
    return 0;
}

namespace {

int vs_sync(void) { return sched_vexoschedule_sync(nullptr); }

}  // namespace

const VEXO_SCHED_BACKEND gSchedBackendVexoSchedule = {
    VEXO_SCHED_BACKEND_VEXOSCHEDULE,
    "vexoschedule",
    vs_sync,
    vs_create,
    vs_set,
    vs_remove,
    vs_get_default,
    nullptr,
    vs_get_by_id,
    vs_run,
    vs_list,
};
