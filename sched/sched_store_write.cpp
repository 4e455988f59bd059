// Method: a store write reads the store once (the live copy when it can be
// trusted, else the persistent store), applies every section change in one
// pass in memory (VLIBCSectionsEditWrite: a changed task's section replaced
// where it stands, a new one appended, a removed one dropped, byte for byte
// as the one-section writers would do it), and replaces both store files
// with the result, each all or nothing. The persistent store is replaced
// first: when the live copy then fails, the tasks are safe and the next
// write brings the copy level. Many tasks therefore cost one read and two
// synced renames, however many there are.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "sched_internal.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

enum : int { SECTION_NAME_SIZE = 16 };

// The edits of one write with their names and hashes, freed on every path.
struct edit_set {
    VLIBC_SECTION_EDIT *edits = nullptr;
    char (*names)[SECTION_NAME_SIZE] = nullptr;
    int n = 0;
    edit_set() = default;
    edit_set(const edit_set &) = delete;
    edit_set &operator=(const edit_set &) = delete;
    ~edit_set() {
        for (int i = 0; i < n; ++i)
            VLIBCSzHashFree(edits[i].pHash);
        free(edits);
        free(names);
    }
    bool reserve(int count) {
        edits = static_cast<VLIBC_SECTION_EDIT *>(calloc(static_cast<size_t>(count) + 1, sizeof *edits));
        names = static_cast<char(*)[SECTION_NAME_SIZE]>(calloc(static_cast<size_t>(count) + 1, sizeof *names));
        if (nullptr != edits && nullptr != names) return true;
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return false;
    }
    // Adds the section of task id: pTask's pairs (replaced or appended), or
    // its removal (pTask null). 0 or -1.
    int add(int32_t id, const VEXO_SCHED_TASK *pTask) {
        VLIBC_SECTION_EDIT &e = edits[n];
        (void)snprintf(names[n], sizeof names[n], "%" PRId32, id);
        e.szSection = names[n];
        e.pHash = nullptr;
        e.addMissing = nullptr != pTask ? 1 : 0;
        if (nullptr != pTask) {
            e.pHash = VLIBCSzHashAlloc(4096);
            if (nullptr == e.pHash) return -1;
            ++n;
            return sched_task_to_hash(pTask, &e.pHash);
        }
        ++n;
        return 0;
    }
};

// The store with the edits applied, in a buffer of its own. Returns the
// number of edits done, -1 on failure.
int edit_store(const SCHED_STORE_BUF &store, edit_set *pSet, char **ppOut, size_t *pcbOut) {
    *ppOut = nullptr;
    *pcbOut = 0;
    FILE *out = open_memstream(ppOut, pcbOut);
    if (nullptr == out) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int done = VLIBCSectionsEditWrite(out, store.present ? store.p : "", store.present ? store.n : 0, pSet->edits,
                                      pSet->n, nullptr);
    if (0 != fclose(out) && done >= 0) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        done = -1;
    }
    if (done < 0) {
        free(*ppOut);
        *ppOut = nullptr;
    }
    return done;
}

// Applies the edits to the store and replaces both store files. Returns 1,
// 0 when no edit met or added its section (nothing written), -1 on failure.
int write_edits(edit_set *pSet, SCHED_STORE_BUF *pStore) {
    SCHED_STORE_BUF own;
    SCHED_STORE_BUF &store = nullptr != pStore ? *pStore : own;
    if (nullptr == pStore && 0 != sched_store_load(&store)) return -1;
    char *edited = nullptr;
    size_t cbEdited = 0;
    int done = edit_store(store, pSet, &edited, &cbEdited);
    struct guard {
        char *p;
        ~guard() { free(p); }
    } g{edited};
    if (done < 0) {
        VLOG_LIBERR("Save section [%s] to [%s] failed. ", 1 == pSet->n ? pSet->names[0] : "*", VEXO_SCHED_LIVE_PATH);
        return -1;
    }
    if (0 == done) return 0;
    // Whatever another user put under the live copy's name must not stop
    // its replacement once the persistent store holds the change.
    if (0 != sched_live_claim()) {
        VLOG_LIBERR("Copy sched conf failed. [%s] -> [%s] ", VEXO_SCHED_STORE_PATH, VEXO_SCHED_LIVE_PATH);
        return -1;
    }
    if (0 != sched_file_replace(VEXO_SCHED_STORE_PATH, edited, cbEdited, false)) {
        VLOG_LIBERR("Copy sched conf failed. [%s] -> [%s] ", VEXO_SCHED_LIVE_PATH, VEXO_SCHED_STORE_PATH);
        return -1;
    }
    if (0 != sched_file_replace(VEXO_SCHED_LIVE_PATH, edited, cbEdited, true)) {
        VLOG_LIBERR("Copy sched conf failed. [%s] -> [%s] ", VEXO_SCHED_STORE_PATH, VEXO_SCHED_LIVE_PATH);
        // A stale live copy would be read before the store and its next
        // write would drop this change: without it, readers take the store.
        if (0 != unlink(VEXO_SCHED_LIVE_PATH) && ENOENT != errno)
            VLOG(LOG_ERR, "unlink %s failed, errno = %d, %s", VEXO_SCHED_LIVE_PATH, errno, strerror(errno));
        return -1;
    }
    // The caller's copy is now the store as written.
    if (nullptr != pStore) {
        free(pStore->p);
        pStore->p = edited;
        pStore->n = cbEdited;
        pStore->present = true;
        g.p = nullptr;
    }
    return 1;
}

}  // namespace

int sched_store_write(int32_t id, const VEXO_SCHED_TASK *pTask, SCHED_STORE_BUF *pStore) {
    edit_set set;
    if (!set.reserve(1)) return -1;
    if (0 != set.add(id, pTask)) {
        VLOG_LIBERR("Save section [%s] to [%s] failed. ", set.names[0], VEXO_SCHED_LIVE_PATH);
        return -1;
    }
    return write_edits(&set, pStore);
}

int sched_store_write_many(const VEXO_SCHED_TASK *const *ppTasks, int nTasks, SCHED_STORE_BUF *pStore) {
    edit_set set;
    if (!set.reserve(nTasks)) return -1;
    for (int i = 0; i < nTasks; ++i) {
        // One section per task: the caller keeps the last record of an id.
        for (int j = 0; j < set.n; ++j) {
            if (ppTasks[i]->id == ppTasks[j]->id) {
                VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
                return -1;
            }
        }
        if (0 != set.add(ppTasks[i]->id, ppTasks[i])) {
            VLOG_LIBERR("Save section [%s] to [%s] failed. ", set.names[set.n - 1], VEXO_SCHED_LIVE_PATH);
            return -1;
        }
    }
    return 0 == nTasks ? 0 : (write_edits(&set, pStore) < 0 ? -1 : 1);
}
