// The power-schedule backend: the appliance's automatic power-on and
// power-off entries seen as tasks.
//
// Each entry is identified by its power-task id, which encodes all of it
// (kind, enabled, week-day mask, hour and minute), so the schedule is kept
// as one "[<id>]" section per entry in its own sectioned file, with the
// decoded values beside it for whoever reads the file. Changing an entry
// changes its id: set removes the entry under the record's old id and adds
// it under the new one, and gives the record its new id.
#include <cinttypes>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <cstring>

#include "sched_internal.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

struct power_entry {
    bool on;
    bool enabled;
    int mask;
    int hour;
    int minute;
};

bool decode(int32_t id, power_entry *e) {
    if (id < VEXO_AUTOPOWER_ID_OFF) return false;
    int32_t q = id / VEXO_AUTOPOWER_ID_UNIT;
    if (q < 6 || q > 9) return false;
    int32_t rest = id % VEXO_AUTOPOWER_ID_UNIT;
    e->on = (q >= 8);
    e->enabled = (7 == q || 9 == q);
    e->mask = rest / 10000;
    e->hour = (rest % 10000) / 100;
    e->minute = rest % 100;
    return e->mask >= 1 && e->mask <= 127 && e->hour <= 23 && e->minute <= 59;
}

int32_t encode(const power_entry &e) {
    return (e.on ? VEXO_AUTOPOWER_ID_ON : VEXO_AUTOPOWER_ID_OFF) + (e.enabled ? VEXO_AUTOPOWER_ID_UNIT : 0) +
           10000 * e.mask + 100 * e.hour + e.minute;
}

// The entry a record describes; false (0x0D00) when it cannot be one.
bool entry_of(const VEXO_SCHED_TASK *t, power_entry *e) {
    e->on = (0 == strcmp(t->szAppArgs, "poweron"));
    e->enabled = (VEXO_SCHED_STATE_ENABLED == t->state);
    e->mask = 0;
    size_t n = strnlen(t->szWeek, sizeof t->szWeek);
    for (size_t d = 0; d < n && d < 7; ++d) {
        if ('0' != t->szWeek[d]) e->mask |= 1 << d;
    }
    e->hour = static_cast<int>(t->runHour);
    e->minute = static_cast<int>(t->runMin);
    if (0 == e->mask || t->runHour > 23 || t->runMin > 59) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return false;
    }
    return true;
}

void fill(VEXO_SCHED_TASK *t, int32_t id, const power_entry &e) {
    VEXO_SCHED_TASK *link = t->pNext;
    memset(t, 0, sizeof *t);
    t->pNext = link;
    t->backend = VEXO_SCHED_BACKEND_VEXOAUTOPOWER;
    t->id = id;
    const char *appName = e.on ? VEXO_AUTOPOWER_APP_NAME_ON : VEXO_AUTOPOWER_APP_NAME_OFF;
    (void)snprintf(t->szName, sizeof t->szName, "%s", appName);
    t->state = e.enabled ? VEXO_SCHED_STATE_ENABLED : VEXO_SCHED_STATE_DISABLED;
    t->type = VEXO_SCHED_TYPE_WEEKLY;
    for (int d = 0; d < 7; ++d)
        t->szWeek[d] = (0 != (e.mask & (1 << d))) ? '1' : '0';
    t->szWeek[7] = '\0';
    t->startYear = 2012;
    t->startMonth = 1;
    t->startDay = 1;
    t->runHour = static_cast<uint32_t>(e.hour);
    t->runMin = static_cast<uint32_t>(e.minute);
    (void)snprintf(t->szEditDialog, sizeof t->szEditDialog, "VEXO.XUI.TaskScheduler.EditDialog");
    t->listable = 1;
    t->canEditFromUi = 1;
    t->canDeleteFromUi = 1;
    t->canRunFromUi = 0;
    (void)snprintf(t->szApp, sizeof t->szApp, "%s", VEXO_AUTOPOWER_APP);
    (void)snprintf(t->szAppName, sizeof t->szAppName, "%s", appName);
    (void)snprintf(t->szAppArgs, sizeof t->szAppArgs, "%s", e.on ? "poweron" : "poweroff");
    if (0 != sched_next_trigger(t, time(nullptr), t->szNextTriggerTime, sizeof t->szNextTriggerTime)) {
        (void)snprintf(t->szNextTriggerTime, sizeof t->szNextTriggerTime, "N/A");
    }
}

int add_entry(int32_t id, const power_entry &e) {
    VLIBC_SZHASH *hash = VLIBCSzHashAlloc(512);
    if (nullptr == hash) return -1;
    char mask[8], hour[8], minute[8];
    (void)snprintf(mask, sizeof mask, "%d", e.mask);
    (void)snprintf(hour, sizeof hour, "%d", e.hour);
    (void)snprintf(minute, sizeof minute, "%d", e.minute);
    const char *const pairs[][2] = {{"action", e.on ? "poweron" : "poweroff"},
                                    {"enabled", e.enabled ? "1" : "0"},
                                    {"weekdays", mask},
                                    {"hour", hour},
                                    {"minute", minute}};
    int rc = 0;
    for (const auto &kv : pairs) {
        if (VLIBCSzHashSetValue(&hash, kv[0], kv[1]) < 0) rc = -1;
    }
    char section[16];
    (void)snprintf(section, sizeof section, "%" PRId32, id);
    // An entry that exists already is the same schedule: nothing to add.
    if (0 == rc && VLIBCFileAddSection(VEXO_AUTOPOWER_STORE_PATH, section, hash, nullptr) < 0) {
        VLOG_LIBERR("Add section [%s] to [%s] failed. ", section, VEXO_AUTOPOWER_STORE_PATH);
        rc = -1;
    }
    VLIBCSzHashFree(hash);
    return rc;
}

// 1 removed, 0 not there, -1 on failure.
int remove_entry(int32_t id) {
    if (1 != VLIBCFileIsRegular(VEXO_AUTOPOWER_STORE_PATH)) return 0;
    char section[16];
    (void)snprintf(section, sizeof section, "%" PRId32, id);
    int rc = VLIBCFileRemoveSection(VEXO_AUTOPOWER_STORE_PATH, section);
    if (rc < 0) VLOG_LIBERR("VLIBCFileRemoveSection [%s] from [%s] failed.", section, VEXO_AUTOPOWER_STORE_PATH);
    return rc;
}

int ap_sync(void) {
    // The power schedule is applied by the appliance's power service, which
    // reads the schedule file itself: there is no crontab to rewrite.
    return 0;
}

int ap_owns_id(int32_t id) {
    int32_t q = id / VEXO_AUTOPOWER_ID_UNIT;
    return (id > 0 && q >= 6 && q <= 9) ? 1 : 0;
}

// Stores the schedule t asks for under the id it encodes to and fills t
// with it; with replace, the entry t held before goes when the id changed.
// Returns 0; -1 (logged) when t is no power schedule or a store edit fails.
int store_task(VEXO_SCHED_TASK *t, bool replace) {
    power_entry e;
    if (!entry_of(t, &e)) {
        VLOG_LIBERR("set task failed. [%" PRId32 "] ", t->id);
        return -1;
    }
    int32_t id = encode(e);
    if (0 != add_entry(id, e)) return -1;
    if (replace && id != t->id && 1 == ap_owns_id(t->id) && remove_entry(t->id) < 0) return -1;
    fill(t, id, e);
    return 0;
}

int ap_create(VEXO_SCHED_TASK *t) { return store_task(t, false); }

int ap_set(VEXO_SCHED_TASK *t) { return store_task(t, true); }

int ap_remove(int32_t id) { return remove_entry(id); }

int ap_get_default(VEXO_SCHED_TASK *t) {
    power_entry e{false, true, 127, 0, 0};
    fill(t, -1, e);
    return 0;
}

int ap_get_by_id(int32_t id, VEXO_SCHED_TASK *t) {
    power_entry e;
    if (!decode(id, &e) || 1 != VLIBCFileIsRegular(VEXO_AUTOPOWER_STORE_PATH)) return 0;
    char section[16];
    (void)snprintf(section, sizeof section, "%" PRId32, id);
    VLIBC_SZLIST *names = VLIBCSzListAlloc(0);
    if (nullptr == names) return -1;
    int n = VLIBCFileEnumSection(VEXO_AUTOPOWER_STORE_PATH, &names);
    int found = 0;
    for (int i = 0; i < n; ++i) {
        if (0 == strcmp(VLIBCSzListGet(names, i), section)) found = 1;
    }
    VLIBCSzListFree(names);
    if (n < 0) return -1;
    if (0 != found) fill(t, id, e);
    return found;
}

int ap_run(const VEXO_SCHED_TASK *t, char *szText, size_t cbText) {
    if (0 != strcmp(t->szAppArgs, "poweroff")) {
        if (cbText > 0) szText[0] = '\0';
        return VEXO_SCHED_RUN_DONE;
    }
    return sched_run_shell(VEXO_POWEROFF_CHECK, szText, cbText);
}

int ap_list(VEXO_SCHED_TASK **ppList, VEXO_SCHED_FILTER pfnFilter, void *pCtx) {
    *ppList = nullptr;
    if (1 != VLIBCFileIsRegular(VEXO_AUTOPOWER_STORE_PATH)) return 0;
    VLIBC_SZLIST *names = VLIBCSzListAlloc(0);
    if (nullptr == names) return -1;
    int n = VLIBCFileEnumSection(VEXO_AUTOPOWER_STORE_PATH, &names);
    int count = 0;
    VEXO_SCHED_TASK **tail = ppList;
    for (int i = 0; i < n; ++i) {
        char *end = nullptr;
        const char *name = VLIBCSzListGet(names, i);
        long v = strtol(name, &end, 10);
        power_entry e;
        if ('\0' == name[0] || '\0' != *end || v > INT32_MAX || !decode(static_cast<int32_t>(v), &e)) continue;
        VEXO_SCHED_TASK *t = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof *t));
        if (nullptr == t) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            n = -1;
            break;
        }
        fill(t, static_cast<int32_t>(v), e);
        if (nullptr != pfnFilter && 0 == pfnFilter(t, pCtx)) {
            free(t);
            continue;
        }
        *tail = t;
        tail = &t->pNext;
        ++count;
    }
    VLIBCSzListFree(names);
    if (n < 0) {
        sched_task_list_free(*ppList);
        *ppList = nullptr;
        return -1;
    }
    return count;
}

}  // namespace

const VEXO_SCHED_BACKEND gSchedBackendVexoAutoPower = {
    VEXO_SCHED_BACKEND_VEXOAUTOPOWER,
    "vexoautopower",
    ap_sync,
    ap_create,
    ap_set,
    ap_remove,
    ap_get_default,
    ap_owns_id,
    ap_get_by_id,
    ap_run,
    ap_list,
};
