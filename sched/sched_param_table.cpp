// Method: one table drives both directions of the conversion between a task
// record and its store section. Each row names the store key, where its
// value lives in the record (offset and size), whether it is read back,
// whether it must be present, its default and its text form, so a key is
// added or changed in one place only. A section is read either from a string
// hash or straight from the pairs the store reader cut out of the file: both
// first gather the value of every row, then one routine converts them, so
// the two readers cannot drift apart. The pairs need no hash per task, which
// is what a sync of thousands of tasks would otherwise spend its time on.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "sched_internal.h"
#include "vlibc_base64.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

enum PARAM_FORM : int {
    FORM_INT,     // signed decimal
    FORM_UINT,    // unsigned decimal
    FORM_TEXT,    // copied, cut to the field
    FORM_BASE64,  // text stored in base64
    FORM_STATE,   // enumeration name
    FORM_TYPE,
};

struct PARAM {
    const char *key;
    bool read;
    bool required;
    const char *def;
    PARAM_FORM form;
    size_t off;
    size_t size;
};

#define F(member) offsetof(VEXO_SCHED_TASK, member), sizeof(VEXO_SCHED_TASK::member)

const PARAM parm_table[] = {
    {"id", true, true, "-1", FORM_INT, F(id)},
    {"backend", false, false, "-1", FORM_INT, F(backend)},
    {"can edit owner", true, false, "1", FORM_INT, F(canEditOwner)},
    {"can edit name", true, false, "1", FORM_INT, F(canEditName)},
    {"listable", true, false, "1", FORM_INT, F(listable)},
    {"can run from ui", true, false, "1", FORM_INT, F(canRunFromUi)},
    {"can delete from ui", true, false, "1", FORM_INT, F(canDeleteFromUi)},
    {"can edit from ui", true, false, "1", FORM_INT, F(canEditFromUi)},
    {"can run app same time", true, false, "1", FORM_INT, F(canRunAppSameTime)},
    {"can run task same time", true, false, "0", FORM_INT, F(canRunTaskSameTime)},
    {"simple edit form", true, false, "0", FORM_INT, F(simpleEditForm)},
    {"owner", true, false, "0", FORM_UINT, F(owner)},
    {"start year", true, false, "2012", FORM_UINT, F(startYear)},
    {"start month", true, false, "1", FORM_UINT, F(startMonth)},
    {"start day", true, false, "1", FORM_UINT, F(startDay)},
    {"run hour", true, true, "0", FORM_UINT, F(runHour)},
    {"run min", true, true, "0", FORM_UINT, F(runMin)},
    {"repeat hour", true, false, "0", FORM_UINT, F(repeatHour)},
    {"last work hour", true, false, "0", FORM_UINT, F(lastWorkHour)},
    {"name", true, true, "", FORM_TEXT, F(szName)},
    {"edit form", true, false, "", FORM_TEXT, F(szEditForm)},
    {"edit dialog", true, false, "VEXO.XUI.TaskScheduler.EditDialog", FORM_TEXT, F(szEditDialog)},
    {"app", true, true, "", FORM_TEXT, F(szApp)},
    {"app name", true, true, "", FORM_TEXT, F(szAppName)},
    {"app args", true, false, "", FORM_TEXT, F(szAppArgs)},
    {"action", true, true, "", FORM_TEXT, F(szAction)},
    {"week", true, false, "1111111", FORM_TEXT, F(szWeek)},
    {"cmd", true, true, "", FORM_BASE64, F(szCmd)},
    {"next trigger time", false, false, "", FORM_TEXT, F(szNextTriggerTime)},
    {"state", true, true, "enabled", FORM_STATE, F(state)},
    {"type", true, true, "daily", FORM_TYPE, F(type)},
};

#undef F

constexpr int kParams = static_cast<int>(sizeof parm_table / sizeof parm_table[0]);

const char *const kStateNames[] = {"disabled", "enabled", "NotExisted"};
const char *const kTypeNames[] = {"once", "daily", "weekly", "monthly", "yearly"};

int lookup(const char *const *names, int count, const char *sz) {
    for (int i = 0; i < count; ++i) {
        if (0 == strcmp(names[i], sz)) return i;
    }
    return -1;
}

// Up to nine plain digits (what the store holds): their value, without the
// locale and errno work of strtoll; -1 for anything else, which goes to the
// full parse.
int32_t plain_digits(const char *sz) {
    int32_t v = 0;
    int i = 0;
    // Nine digits at most, so the value never overflows; a tenth digit fails
    // the end test below.
    for (; i < 9 && sz[i] >= '0' && sz[i] <= '9'; ++i)
        v = v * 10 + (sz[i] - '0');
    return (i > 0 && '\0' == sz[i]) ? v : -1;
}

// Whole decimal text only: a stray character would otherwise turn into a
// different hour or id without a word.
bool parse_signed(const char *sz, int32_t *pOut) {
    if ('\0' == sz[0]) return false;
    int32_t quick = plain_digits('-' == sz[0] ? sz + 1 : sz);
    if (quick >= 0) {
        *pOut = '-' == sz[0] ? -quick : quick;
        return true;
    }
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(sz, &end, 10);
    if (0 != errno || '\0' != *end || v < INT32_MIN || v > INT32_MAX) return false;
    *pOut = static_cast<int32_t>(v);
    return true;
}

bool parse_unsigned(const char *sz, uint32_t *pOut) {
    if (sz[0] < '0' || sz[0] > '9') return false;
    int32_t quick = plain_digits(sz);
    if (quick >= 0) {
        *pOut = static_cast<uint32_t>(quick);
        return true;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(sz, &end, 10);
    if (0 != errno || '\0' != *end || v > UINT32_MAX) return false;
    *pOut = static_cast<uint32_t>(v);
    return true;
}

// One value from its text into the record.
int from_hash_str(const PARAM &p, const char *sz, VEXO_SCHED_TASK *pTask) {
    char *field = reinterpret_cast<char *>(pTask) + p.off;
    switch (p.form) {
        case FORM_INT:
            return parse_signed(sz, reinterpret_cast<int32_t *>(field)) ? 0 : -1;
        case FORM_UINT:
            return parse_unsigned(sz, reinterpret_cast<uint32_t *>(field)) ? 0 : -1;
        case FORM_TEXT: {
            // Cut to the field, as bounded formatting would.
            size_t n = strnlen(sz, p.size - 1);
            memcpy(field, sz, n);
            field[n] = '\0';
            return 0;
        }
        case FORM_BASE64: {
            int n = VLIBCBase64Decode(sz, field, p.size - 1);
            if (n < 0) {
                VLOG_LIBERR("Base64 decoding failed. [%s] ", sz);
                field[0] = '\0';
                return -1;
            }
            field[n] = '\0';
            return 0;
        }
        case FORM_STATE:
        case FORM_TYPE: {
            int v = (FORM_STATE == p.form) ? lookup(kStateNames, 3, sz) : lookup(kTypeNames, 5, sz);
            if (v < 0) return -1;
            *reinterpret_cast<int32_t *>(field) = v;
            return 0;
        }
    }
    return -1;
}

}  // namespace

const char *sched_state_name(int32_t state) { return (state >= 0 && state < 3) ? kStateNames[state] : nullptr; }

const char *sched_type_name(int32_t type) { return (type >= 0 && type < 5) ? kTypeNames[type] : nullptr; }

namespace {

// Converts the value gathered for every row (null: the key was absent) into
// the record, row by row in table order.
int task_from_values(const char *const vals[kParams], VEXO_SCHED_TASK *pTask) {
    for (int i = 0; i < kParams; ++i) {
        const PARAM &p = parm_table[i];
        if (!p.read) continue;
        const char *sz = vals[i];
        if (nullptr == sz) {
            if (p.required) {
                VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
                VLOG_LIBERR("Get hash value failed. key:[%s]. ", p.key);
                return -1;
            }
            sz = p.def;
        }
        if (0 != from_hash_str(p, sz, pTask)) {
            if (VLIBC_ERR_MALFORMED != VLIBCErrGet() && VLIBC_ERR_BUFFER_TOO_SMALL != VLIBCErrGet()) {
                VLIBC_SET_ERR(VLIBC_ERR_FORMAT);
            }
            VLOG(LOG_ERR, "parm_table[%d].fnFromHashStr failed.", i);
            return -1;
        }
    }
    return 0;
}

// The row of a key, or -1. Sections are written in table order, so the
// search starts at the row after the previous key's and usually ends there.
int find_row(const char *key, int from) {
    for (int k = 0; k < kParams; ++k) {
        int i = from + k < kParams ? from + k : from + k - kParams;
        const char *name = parm_table[i].key;
        if (key[0] == name[0] && 0 == strcmp(key, name)) return i;
    }
    return -1;
}

}  // namespace

int sched_task_from_hash(const VLIBC_SZHASH *pHash, VEXO_SCHED_TASK *pTask) {
    const char *vals[kParams];
    for (int i = 0; i < kParams; ++i)
        vals[i] = parm_table[i].read ? VLIBCSzHashGetValue(pHash, parm_table[i].key) : nullptr;
    return task_from_values(vals, pTask);
}

int sched_task_from_pairs(const SCHED_PAIR *pPairs, int nPairs, VEXO_SCHED_TASK *pTask) {
    const char *vals[kParams] = {};
    int from = 0;
    for (int j = 0; j < nPairs; ++j) {
        int row = find_row(pPairs[j].key, from);
        if (row < 0) continue;
        // A later pair of the same key wins, as in the hash.
        vals[row] = pPairs[j].value;
        from = row + 1 < kParams ? row + 1 : 0;
    }
    return task_from_values(vals, pTask);
}

int sched_task_to_hash(const VEXO_SCHED_TASK *pTask, VLIBC_SZHASH **ppHash) {
    // The base64 of the longest command, and room for every other value.
    static_assert((VEXO_SCHED_CMD_SIZE + 2) / 3 * 4 + 1 > VEXO_SCHED_APP_ARGS_SIZE, "buffer below the longest text");
    // Big enough for every field in any form (the base64 of cmd is the largest).
    char buf[(VEXO_SCHED_CMD_SIZE + 2) / 3 * 4 + 1];
    for (const PARAM &p : parm_table) {
        const char *field = reinterpret_cast<const char *>(pTask) + p.off;
        const char *val = buf;
        switch (p.form) {
            case FORM_INT:
                (void)snprintf(buf, sizeof buf, "%" PRId32, *reinterpret_cast<const int32_t *>(field));
                break;
            case FORM_UINT:
                (void)snprintf(buf, sizeof buf, "%" PRIu32, *reinterpret_cast<const uint32_t *>(field));
                break;
            case FORM_TEXT:
                // A record may come from a caller that filled a field to the
                // brim: never read past it.
                (void)snprintf(buf, sizeof buf, "%.*s", static_cast<int>(strnlen(field, p.size - 1)), field);
                break;
            case FORM_BASE64:
                if (VLIBCBase64Encode(field, strnlen(field, p.size - 1), buf, sizeof buf) < 0) {
                    VLOG_LIBERR("Base64 encoding failed. [%.64s] ", field);
                    return -1;
                }
                break;
            case FORM_STATE:
            case FORM_TYPE: {
                int32_t v = *reinterpret_cast<const int32_t *>(field);
                val = (FORM_STATE == p.form) ? sched_state_name(v) : sched_type_name(v);
                if (nullptr == val) {
                    VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
                    VLOG_LIBERR("Set hash value failed. key:[%s], val:[%d]. ", p.key, static_cast<int>(v));
                    return -1;
                }
                break;
            }
        }
        if (VLIBCSzHashSetValue(ppHash, p.key, val) < 0) {
            VLOG_LIBERR("Set hash value failed. key:[%s], val:[%.64s]. ", p.key, val);
            return -1;
        }
    }
    return 0;
}
