// A small driver of the scheduled-task library for the system tests, which
// hand what it writes to the real cron daemon and to python3-croniter.
//
//   vexo-schedtool create TYPE HOUR MIN REPEAT LAST WEEK YEAR MONTH DAY STATE
//       prints the new task's id
//   vexo-schedtool next ID
//       prints "<time before> <time after> <next trigger time>"
//   vexo-schedtool sync
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vexosched.h"
#include "vlibc_error.h"

namespace {

int usage() {
    fprintf(stderr, "usage: vexo-schedtool create TYPE HOUR MIN REPEAT LAST WEEK YEAR MONTH DAY STATE | next ID | sync\n");
    return 2;
}

int32_t enum_of(const char *const *names, int n, const char *s) {
    for (int i = 0; i < n; ++i) {
        if (0 == strcmp(names[i], s)) return i;
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    if (0 == strcmp(argv[1], "create") && 12 == argc) {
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
        snprintf(t->szCmd, sizeof t->szCmd, "/bin/true");
        int rc = sched_task_create(t);
        if (0 == rc) printf("%d\n", static_cast<int>(t->id));
        else fprintf(stderr, "create failed [0x%04X %s:%d]\n", static_cast<unsigned>(VLIBCErrGet()),
                     VLIBCErrGetFile() ? VLIBCErrGetFile() : "", static_cast<int>(VLIBCErrGetLine()));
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
    return usage();
}
