// Method: the sync needs ten values of each task, not its record. The store
// buffer is walked once, in place and without copying: every "[name]"
// header starts a task, and in its body only the keys a crontab line needs
// are picked out by their length and bytes (key and value trimmed as the
// store reader trims them, a later line of a key winning). A task whose
// line keys are all there and valid, and that has every key a task must
// have, gives its line, formatted by hand into one growing buffer; nothing
// else of the task is converted. A task with a flaw elsewhere (a command
// that is no base64, say) still gets its line here and is refused by the
// runner when its minute comes.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "sched_internal.h"
#include "vexo_schedule.h"
#include "vlibc_log.h"
#include "vlibc_section.h"

namespace {

enum KEY : int {
    K_ID,
    K_STATE,
    K_TYPE,
    K_RUN_HOUR,
    K_RUN_MIN,
    K_REPEAT,
    K_LAST,
    K_MONTH,
    K_DAY,
    K_WEEK,
    K_NAME,
    K_APP,
    K_APP_NAME,
    K_ACTION,
    K_CMD,
    NKEYS
};

struct key_def {
    const char *key;
    const char *def;  // null: required
};

const key_def kKeys[NKEYS] = {
    {"id", nullptr},      {"state", nullptr},      {"type", nullptr},     {"run hour", nullptr}, {"run min", nullptr},
    {"repeat hour", "0"}, {"last work hour", "0"}, {"start month", "1"},  {"start day", "1"},    {"week", "1111111"},
    {"name", nullptr},    {"app", nullptr},        {"app name", nullptr}, {"action", nullptr},   {"cmd", nullptr},
};

struct range {
    const char *p;
    size_t n;
};

// (most bytes are above ' ': one comparison tells them)
bool blank(char c) { return static_cast<unsigned char>(c) <= ' ' && (' ' == c || '\t' == c || '\r' == c || '\n' == c); }

// Trimmed as the store reader trims: blanks at both ends, then one pair of
// enclosing double quotes.
inline range trim(const char *s, const char *e) {
    while (s < e && blank(*s))
        ++s;
    while (e > s && blank(e[-1]))
        --e;
    if (e - s >= 2 && '"' == s[0] && '"' == e[-1]) {
        ++s;
        --e;
    }
    return {s, static_cast<size_t>(e - s)};
}

bool is(const range &r, const char *lit, size_t n) { return r.n == n && 0 == memcmp(r.p, lit, n); }

// Whole decimal text into 32 bits, as the record's conversion takes it.
bool to_uint(const range &r, uint32_t *pOut) {
    if (0 == r.n) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < r.n; ++i) {
        if (r.p[i] < '0' || r.p[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(r.p[i] - '0');
        if (v > UINT32_MAX) return false;
    }
    *pOut = static_cast<uint32_t>(v);
    return true;
}

bool to_int(const range &r, int32_t *pOut) {
    const bool neg = r.n > 0 && '-' == r.p[0];
    uint32_t u = 0;
    if (!to_uint(neg ? range{r.p + 1, r.n - 1} : r, &u)) return false;
    if (u > (neg ? 2147483648U : 2147483647U)) return false;
    *pOut = neg ? static_cast<int32_t>(-static_cast<int64_t>(u)) : static_cast<int32_t>(u);
    return true;
}

int name_index(const range &r, const char *const *names, int count) {
    for (int i = 0; i < count; ++i) {
        if (is(r, names[i], strlen(names[i]))) return i;
    }
    return -1;
}

template <size_t N>
inline bool same(const char *p, const char (&lit)[N]) {
    return 0 == memcmp(p, lit, N - 1);
}

// The key's slot, or -1 for a key the line does not need. Keys are told
// apart by their length first: most lengths name one key at most, and the
// text is compared at a length known here.
int key_of(const range &key) {
    const char *p = key.p;
    switch (key.n) {
        case 2:
            return same(p, "id") ? K_ID : -1;
        case 3:
            return same(p, "app") ? K_APP : (same(p, "cmd") ? K_CMD : -1);
        case 4:
            return same(p, "type") ? K_TYPE : (same(p, "week") ? K_WEEK : (same(p, "name") ? K_NAME : -1));
        case 5:
            return same(p, "state") ? K_STATE : -1;
        case 6:
            return same(p, "action") ? K_ACTION : -1;
        case 7:
            return same(p, "run min") ? K_RUN_MIN : -1;
        case 8:
            return same(p, "run hour") ? K_RUN_HOUR : (same(p, "app name") ? K_APP_NAME : -1);
        case 9:
            return same(p, "start day") ? K_DAY : -1;
        case 11:
            return same(p, "repeat hour") ? K_REPEAT : (same(p, "start month") ? K_MONTH : -1);
        case 14:
            return same(p, "last work hour") ? K_LAST : -1;
        default:
            return -1;
    }
}

struct scan {
    SCHED_SYNC_LINES *out;
    VEXO_SCHED_TASK *t;  // the line's fields only
    range val[NKEYS];
    bool in;  // inside a task's body
    int32_t order;
};

// The line of the task just read, when it has one.
int end_task(scan *s) {
    if (!s->in) return 0;
    s->in = false;
    const int32_t order = s->out->seen++;
    range v[NKEYS];
    for (int k = 0; k < NKEYS; ++k) {
        if (nullptr != s->val[k].p) {
            v[k] = s->val[k];
        } else if (nullptr != kKeys[k].def) {
            v[k] = {kKeys[k].def, strlen(kKeys[k].def)};
        } else {
            return 0;  // a key every task has is missing: no task
        }
    }
    static const char *const kStates[] = {"disabled", "enabled", "NotExisted"};
    static const char *const kTypes[] = {"once", "daily", "weekly", "monthly", "yearly"};
    VEXO_SCHED_TASK *t = s->t;
    t->state = name_index(v[K_STATE], kStates, 3);
    t->type = name_index(v[K_TYPE], kTypes, 5);
    if (!to_int(v[K_ID], &t->id) || t->state < 0 || t->type < 0 || !to_uint(v[K_RUN_HOUR], &t->runHour) ||
        !to_uint(v[K_RUN_MIN], &t->runMin) || !to_uint(v[K_REPEAT], &t->repeatHour) ||
        !to_uint(v[K_LAST], &t->lastWorkHour) || !to_uint(v[K_MONTH], &t->startMonth) ||
        !to_uint(v[K_DAY], &t->startDay)) {
        return 0;
    }
    const size_t w = v[K_WEEK].n < sizeof t->szWeek - 1 ? v[K_WEEK].n : sizeof t->szWeek - 1;
    memcpy(t->szWeek, v[K_WEEK].p, w);
    t->szWeek[w] = '\0';
    // Left out as every reader of the store leaves it out.
    if (!sched_schedule_valid(t)) return 0;
    if (VEXO_SCHED_STATE_ENABLED != t->state) return 0;
    return sched_sync_lines_add(s->out, t, order);
}

}  // namespace

int sched_sync_scan(const char *buf, size_t len, SCHED_SYNC_LINES *pOut) {
    VEXO_SCHED_TASK *t = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
    if (nullptr == t) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct guard {
        VEXO_SCHED_TASK *p;
        ~guard() { free(p); }
    } g{t};
    scan s{pOut, t, {}, false, 0};
    const char *const end = buf + len;
    // A store without NUL bytes (every store the library writes) needs no
    // look for one on each line.
    const bool nuls = nullptr != memchr(buf, '\0', len);
    for (const char *line = buf; line < end;) {
        const char *nl = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        const char *next = nullptr != nl ? nl + 1 : end;
        if ('[' == *line) {
            if (0 != end_task(&s)) return -1;
            if (1 == VLIBCFileIsSectionLine(line, static_cast<size_t>(next - line))) {
                s.in = true;
                memset(s.val, 0, sizeof s.val);
            }
        } else if (s.in) {
            const char *stop = nullptr != nl ? nl : end;
            // The key ends at the first '='; a NUL byte before it (the line
            // as a C string ends there) leaves the line without a pair. The
            // keys a line needs are short, so the '=' is looked for near the
            // start first.
            const size_t span = static_cast<size_t>(stop - line);
            const char *eq = static_cast<const char *>(memchr(line, '=', span < 24 ? span : 24));
            if (nullptr == eq && span > 24) eq = static_cast<const char *>(memchr(line + 24, '=', span - 24));
            int k = nullptr != eq ? key_of(trim(line, eq)) : -1;
            if (k >= 0 && nuls && nullptr != memchr(line, '\0', static_cast<size_t>(eq - line))) k = -1;
            if (k >= 0) {
                const char *nul =
                    nuls ? static_cast<const char *>(memchr(eq + 1, '\0', static_cast<size_t>(stop - eq - 1)))
                         : nullptr;
                s.val[k] = trim(eq + 1, nullptr != nul ? nul : stop);
            }
        }
        line = next;
    }
    return end_task(&s);
}

SCHED_SYNC_LINES::~SCHED_SYNC_LINES() {
    free(lines);
    free(text);
}

int sched_sync_lines_add(SCHED_SYNC_LINES *l, const VEXO_SCHED_TASK *t, int32_t order) {
    if (l->n == l->cap) {
        int cap = l->cap > 0 ? l->cap * 2 : 64;
        auto *p = static_cast<SCHED_SYNC_LINE *>(realloc(l->lines, sizeof(SCHED_SYNC_LINE) * static_cast<size_t>(cap)));
        if (nullptr == p) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        l->lines = p;
        l->cap = cap;
    }
    if (l->size - l->used < VEXO_SCHEDULE_LINE_SIZE + 1) {
        size_t size = l->size > 0 ? l->size * 2 : 64 * 1024;
        char *p = static_cast<char *>(realloc(l->text, size));
        if (nullptr == p) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        l->text = p;
        l->size = size;
    }
    int n = sched_crontab_task_line(t, l->text + l->used, VEXO_SCHEDULE_LINE_SIZE);
    if (n < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    l->text[l->used + static_cast<size_t>(n)] = '\n';
    l->lines[l->n++] = {t->id, order, l->used, static_cast<size_t>(n) + 1};
    l->used += static_cast<size_t>(n) + 1;
    return 0;
}
