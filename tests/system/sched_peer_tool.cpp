// A small driver of the scheduled-task library for the system tests, which
// hand what it writes to the real cron daemon and to python3-croniter, and
// run several of it at once.
//
//   vexo-schedtool create TYPE HOUR MIN REPEAT LAST WEEK YEAR MONTH DAY STATE [CMD]
//       prints the new task's id
//   vexo-schedtool next ID
//       prints "<time before> <time after> <next trigger time>"
//   vexo-schedtool sync
//   vexo-schedtool get CMD
//       VEXOScheduleGet: prints "1 <mask> <start> <last> <interval> <minute>
//       <runs> <command>", or "<result> <code>" when nothing was read
//   vexo-schedtool writer W N
//       one of several writers at once: N rounds of creates, edits, removes,
//       syncs and crontab lines, each success printed as it is reported
//       ("created ID NAME", "edited ID NAME", "removed ID", "line CMD")
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "vexo_schedule.h"
#include "vexosched.h"
#include "vlibc_error.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: vexo-schedtool create TYPE HOUR MIN REPEAT LAST WEEK YEAR MONTH DAY STATE [CMD] | next ID | sync"
            " | get CMD | writer W N\n");
    return 2;
}

int32_t enum_of(const char *const *names, int n, const char *s) {
    for (int i = 0; i < n; ++i) {
        if (0 == strcmp(names[i], s)) return i;
    }
    return -1;
}

void report_error(const char *what) {
    fprintf(stderr, "%s failed [0x%04X %s:%d]\n", what, static_cast<unsigned>(VLIBCErrGet()),
            VLIBCErrGetFile() ? VLIBCErrGetFile() : "", static_cast<int>(VLIBCErrGetLine()));
}

int writer(int w, int rounds) {
    const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
    if (nullptr == b) return 1;
    for (int i = 0; i < rounds; ++i) {
        VEXO_SCHED_TASK *t = sched_task_alloc();
        if (nullptr == t) {
            report_error("alloc");
            continue;
        }
        snprintf(t->szName, sizeof t->szName, "w%d-%d", w, i);
        t->runHour = static_cast<uint32_t>(w % 24);
        t->runMin = static_cast<uint32_t>(i % 60);
        snprintf(t->szCmd, sizeof t->szCmd, "/bin/true");
        if (0 == sched_task_create(t)) {
            printf("created %d %s\n", static_cast<int>(t->id), t->szName);
            if (0 == i % 3) {
                snprintf(t->szName, sizeof t->szName, "w%d-%d-edited", w, i);
                if (0 == sched_task_edit(t))
                    printf("edited %d %s\n", static_cast<int>(t->id), t->szName);
                else
                    report_error("edit");
            }
            if (0 == i % 5) {
                if (1 == b->pfnRemove(t->id))
                    printf("removed %d\n", static_cast<int>(t->id));
                else
                    report_error("remove");
            }
        } else {
            report_error("create");
        }
        sched_task_free(t);
        if (0 == i % 4) {
            VEXOSCHEDULE s;
            memset(&s, 0, sizeof s);
            s.dayMask = VEXO_SCHEDULE_ALL_DAYS;
            s.startHour = w % 24;
            s.lastHour = s.startHour;
            s.minute = i % 60;
            snprintf(s.szCommand, sizeof s.szCommand, "/usr/bin/job-%d-%d", w, i);
            if (0 == VEXOScheduleSet(&s, i % 8 == 0 ? 1 : 0))
                printf("line %s\n", s.szCommand);
            else
                report_error("set line");
        }
        if (0 == i % 7 && 0 != b->pfnSync()) report_error("sync");
        fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    if (0 == strcmp(argv[1], "create") && (12 == argc || 13 == argc)) {
        static const char *const kTypes[] = {"once", "daily", "weekly", "monthly", "yearly"};
        static const char *const kStates[] = {"disabled", "enabled"};
        VEXO_SCHED_TASK *t = sched_task_alloc();
        if (nullptr == t) return 1;
        t->type = enum_of(kTypes, 5, argv[2]);
        t->runHour = static_cast<uint32_t>(strtoul(argv[3], nullptr, 10));
        t->runMin = static_cast<uint32_t>(strtoul(argv[4], nullptr, 10));
        t->repeatHour = static_cast<uint32_t>(strtoul(argv[5], nullptr, 10));
        t->lastWorkHour = static_cast<uint32_t>(strtoul(argv[6], nullptr, 10));
        snprintf(t->szWeek, sizeof t->szWeek, "%s", argv[7]);
        t->startYear = static_cast<uint32_t>(strtoul(argv[8], nullptr, 10));
        t->startMonth = static_cast<uint32_t>(strtoul(argv[9], nullptr, 10));
        t->startDay = static_cast<uint32_t>(strtoul(argv[10], nullptr, 10));
        t->state = enum_of(kStates, 2, argv[11]);
        snprintf(t->szCmd, sizeof t->szCmd, "%s", 13 == argc ? argv[12] : "/bin/true");
        int rc = sched_task_create(t);
        if (0 == rc)
            printf("%d\n", static_cast<int>(t->id));
        else
            report_error("create");
        sched_task_free(t);
        return 0 == rc ? 0 : 1;
    }
    if (0 == strcmp(argv[1], "next") && 3 == argc) {
        VEXO_SCHED_TASK *t = sched_task_alloc();
        if (nullptr == t) return 1;
        long long before = static_cast<long long>(time(nullptr));
        int rc = sched_task_load(static_cast<int32_t>(strtol(argv[2], nullptr, 10)), t);
        long long after = static_cast<long long>(time(nullptr));
        if (0 == rc) printf("%lld %lld %s\n", before, after, t->szNextTriggerTime);
        sched_task_free(t);
        return 0 == rc ? 0 : 1;
    }
    if (0 == strcmp(argv[1], "sync") && 2 == argc) {
        const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
        return (nullptr != b && 0 == b->pfnSync()) ? 0 : 1;
    }
    if (0 == strcmp(argv[1], "get") && 3 == argc) {
        VEXOSCHEDULE s;
        memset(&s, 0, sizeof s);
        int rc = VEXOScheduleGet(argv[2], &s);
        if (1 == rc)
            printf("1 %d %d %d %d %d %d %s\n", static_cast<int>(s.dayMask), static_cast<int>(s.startHour),
                   static_cast<int>(s.lastHour), static_cast<int>(s.repeatInterval), static_cast<int>(s.minute),
                   static_cast<int>(s.runsPerDay), s.szCommand);
        else
            printf("%d 0x%04X\n", rc, static_cast<unsigned>(VLIBCErrGet()));
        return 0;
    }
    if (0 == strcmp(argv[1], "writer") && 4 == argc) return writer(atoi(argv[2]), atoi(argv[3]));
    return usage();
}
