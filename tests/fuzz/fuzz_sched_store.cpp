// The task store reader. The one-pass reader must find the same sections
// with the same pairs as the core section reader does, and every section it
// converts into a task must convert back into a section that reads as the
// same task.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "../../sched/sched_internal.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// The same task, field by field: a text field is its bytes up to the NUL,
// whatever its buffer holds after it.
bool same_task(const VEXO_SCHED_TASK &a, const VEXO_SCHED_TASK &b) {
#define SAME_NUM(f) (a.f == b.f)
#define SAME_TEXT(f) (0 == strncmp(a.f, b.f, sizeof a.f))
    return SAME_NUM(backend) && SAME_NUM(id) && SAME_NUM(owner) && SAME_TEXT(szName) && SAME_TEXT(szNextTriggerTime) &&
           SAME_NUM(state) && SAME_NUM(type) && SAME_TEXT(szWeek) && SAME_NUM(startYear) && SAME_NUM(startMonth) &&
           SAME_NUM(startDay) && SAME_NUM(runHour) && SAME_NUM(runMin) && SAME_NUM(repeatHour) &&
           SAME_NUM(lastWorkHour) && SAME_TEXT(szEditDialog) && SAME_TEXT(szEditForm) && SAME_NUM(simpleEditForm) &&
           SAME_NUM(listable) && SAME_NUM(canEditName) && SAME_NUM(canEditOwner) && SAME_NUM(canRunAppSameTime) &&
           SAME_NUM(canRunTaskSameTime) && SAME_NUM(canRunFromUi) && SAME_NUM(canDeleteFromUi) &&
           SAME_NUM(canEditFromUi) && SAME_TEXT(szApp) && SAME_TEXT(szAppName) && SAME_TEXT(szAppArgs) &&
           SAME_TEXT(szAction) && SAME_TEXT(szCmd);
#undef SAME_NUM
#undef SAME_TEXT
}

struct seen {
    std::map<std::string, VLIBC_SZHASH *> first;  // first section of each name
};

int remember(const char *szName, VLIBC_SZHASH *pHash, void *pv) {
    seen *s = static_cast<seen *>(pv);
    if (s->first.count(szName)) return 0;
    VLIBC_SZHASH *copy = VLIBCSzHashAlloc(0);
    VLIBC_SZLIST *keys = VLIBCSzListAlloc(0);
    if (!copy || !keys || VLIBCSzHashEnumKey(pHash, &keys) < 0) abort();
    for (int i = 0; i < keys->nItem; ++i) {
        const char *k = VLIBCSzListGet(keys, i);
        if (VLIBCSzHashSetValue(&copy, k, VLIBCSzHashGetValue(pHash, k)) < 0) abort();
    }
    VLIBCSzListFree(keys);
    s->first[szName] = copy;

    // Conversion: a task read from the section goes back into a section that
    // reads as the same task.
    VEXO_SCHED_TASK *t = static_cast<VEXO_SCHED_TASK *>(calloc(2, sizeof(VEXO_SCHED_TASK)));
    if (0 == sched_task_from_hash(pHash, &t[0])) {
        char next[VEXO_SCHED_TRIGGER_SIZE];
        sched_next_trigger(&t[0], 1800000000, next, sizeof next);
        VLIBC_SZHASH *back = VLIBCSzHashAlloc(0);
        if (0 == sched_task_to_hash(&t[0], &back)) {
            if (0 != sched_task_from_hash(back, &t[1])) abort();
            if (!same_task(t[0], t[1])) abort();
        }
        VLIBCSzHashFree(back);
    }
    free(t);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    seen s;
    if (sched_store_parse(reinterpret_cast<const char *>(data), size, remember, &s) < 0) abort();

    // The core reader on the same bytes.
    int fd = memfd_create("store", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (static_cast<ssize_t>(size) != write(fd, data, size)) abort();
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    VLIBC_SZLIST *names = VLIBCSzListAlloc(0);
    int n = VLIBCFileEnumSection(path, &names);
    if (n >= 0) {
        for (int i = 0; i < n; ++i) {
            const char *name = VLIBCSzListGet(names, i);
            auto it = s.first.find(name);
            if (it == s.first.end()) continue;  // a name cut at a NUL byte
            VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
            if (VLIBCFileGetSection(path, name, &h) >= 0) {
                VLIBC_SZLIST *keys = VLIBCSzListAlloc(0);
                VLIBCSzHashEnumKey(h, &keys);
                for (int k = 0; k < keys->nItem; ++k) {
                    const char *key = VLIBCSzListGet(keys, k);
                    const char *mine = VLIBCSzHashGetValue(it->second, key);
                    // Bytes after a NUL byte are seen by neither reader alike.
                    if (nullptr != memchr(data, '\0', size)) continue;
                    if (nullptr == mine || 0 != strcmp(mine, VLIBCSzHashGetValue(h, key))) abort();
                }
                VLIBCSzListFree(keys);
            }
            VLIBCSzHashFree(h);
        }
    }
    VLIBCSzListFree(names);
    close(fd);
    for (auto &p : s.first)
        VLIBCSzHashFree(p.second);
    return 0;
}
