// vexoschedtask --run id=N: runs scheduled task N now, as its crontab line
// asks at the task's minute. Exit status 0 when the task's command succeeded
// (or there was nothing to run: the task is gone, disabled, or a one-time
// task whose date is not today), 1 when it failed or could not be run, 2 for
// a wrong command line.
//
// A one-time task's line names a day and a month but no year, so cron would
// start it again every year: it runs only on its own date, and is disabled
// once it has run so that its line goes.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vexosched.h"
#include "vlibc_error.h"
#include "vlibc_log.h"

namespace {

int usage(const char *prog) {
    fprintf(stderr, "Usage: %s --run id=<task id>\n", prog);
    return 2;
}

// "id=<decimal>" into *pId. False for anything else.
bool parse_id(const char *arg, int32_t *pId) {
    if (0 != strncmp(arg, "id=", 3) || '\0' == arg[3]) return false;
    for (const char *p = arg + 3; '\0' != *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(arg + 3, &end, 10);
    if (0 != errno || '\0' != *end || v > INT32_MAX) return false;
    *pId = static_cast<int32_t>(v);
    return true;
}

// True when a one-time task's date is today (local time, as cron reads its
// lines).
bool is_its_day(const VEXO_SCHED_TASK *t) {
    time_t now = time(nullptr);
    struct tm tm;
    if (nullptr == localtime_r(&now, &tm)) return false;
    return static_cast<uint32_t>(tm.tm_year + 1900) == t->startYear &&
           static_cast<uint32_t>(tm.tm_mon + 1) == t->startMonth && static_cast<uint32_t>(tm.tm_mday) == t->startDay;
}

// Disables the one-time task that has run, unless it was changed meanwhile.
void disable_once(int32_t id, const VEXO_SCHED_TASK *ran) {
    VEXO_SCHED_TASK *t = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
    if (nullptr == t) {
        VLOG(LOG_ERR, "task [%" PRId32 "] ran once but cannot be disabled: no memory", id);
        return;
    }
    if (0 == sched_task_get(id, t) && VEXO_SCHED_TYPE_ONCE == t->type && VEXO_SCHED_STATE_ENABLED == t->state &&
        t->startYear == ran->startYear && t->startMonth == ran->startMonth && t->startDay == ran->startDay) {
        t->state = VEXO_SCHED_STATE_DISABLED;
        if (0 != sched_task_edit(t)) VLOG_LIBERR("task [%" PRId32 "] ran once but cannot be disabled. ", id);
    }
    free(t);
}

}  // namespace

int main(int argc, char **argv) {
    int32_t id = -1;
    if (3 != argc || 0 != strcmp(argv[1], "--run") || !parse_id(argv[2], &id)) return usage(argv[0]);
    VEXO_SCHED_TASK *t = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
    if (nullptr == t) return 1;
    struct guard {
        VEXO_SCHED_TASK *p;
        ~guard() { free(p); }
    } g{t};
    if (0 != sched_task_get(id, t)) {
        // A line left by a crontab that was not synced after the task went.
        VLOG_LIBERR("task [%" PRId32 "] is not found: nothing to run. ", id);
        return VLIBC_ERR_NOT_FOUND == VLIBCErrGet() ? 0 : 1;
    }
    if (VEXO_SCHED_STATE_ENABLED != t->state) {
        VLOG(LOG_ERR, "task [%" PRId32 "] is not enabled: not run", id);
        return 0;
    }
    if (VEXO_SCHED_TYPE_ONCE == t->type && !is_its_day(t)) {
        VLOG(LOG_ERR, "task [%" PRId32 "] runs once on %04u-%02u-%02u: not today", id, t->startYear, t->startMonth,
             t->startDay);
        return 0;
    }
    char text[64] = "";
    int outcome = sched_task_run(t, text, sizeof text);
    if (VEXO_SCHED_RUN_DONE != outcome)
        VLOG(LOG_ERR, "task [%" PRId32 "] ended with outcome %d [%s]", id, outcome, text);
    if (VEXO_SCHED_TYPE_ONCE == t->type) disable_once(id, t);
    return VEXO_SCHED_RUN_DONE == outcome ? 0 : 1;
}
