// Method: a store write edits a private work copy and then replaces both
// store files from it, each all or nothing. The work copy gets a name of
// its own that nobody can guess or plant beforehand (created exclusively,
// readable by root only), holds the store as it was read through the
// checked descriptor, is edited with the section routines, and is removed on
// every path. The persistent store is replaced first: when the live copy
// then fails, the tasks are safe and the next write brings the copy level.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sched_internal.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

struct work_file {
    char path[64] = "";
    bool armed = false;
    work_file() = default;
    work_file(const work_file &) = delete;
    work_file &operator=(const work_file &) = delete;
    ~work_file() {
        if (armed) {
            int saved = errno;
            unlink(path);
            errno = saved;
        }
    }
};

int write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && EINTR == errno) continue;
        if (w <= 0) return -1;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// The work copy, holding the store as read.
int make_work_file(work_file *pWork, const SCHED_STORE_BUF &store) {
    snprintf(pWork->path, sizeof pWork->path, "%s.%d.XXXXXX", VEXO_SCHED_WORK_PREFIX, static_cast<int>(getpid()));
    int fd = mkostemp(pWork->path, O_CLOEXEC);
    if (fd < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        VLOG_LIBERR("VLIBCFileTouch [%s] failed. ", pWork->path);
        return -1;
    }
    pWork->armed = true;
    int rc = 0;
    if (store.present && (0 != write_all(fd, store.p, store.n) || 0 != fsync(fd))) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        VLOG_LIBERR("Copy sched conf failed. [%s] -> [%s] ", VEXO_SCHED_LIVE_PATH, pWork->path);
        rc = -1;
    }
    if (0 != close(fd) && 0 == rc) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        rc = -1;
    }
    return rc;
}

}  // namespace

int sched_store_write(int32_t id, const VEXO_SCHED_TASK *pTask) {
    char section[16];
    snprintf(section, sizeof section, "%" PRId32, id);

    SCHED_STORE_BUF store;
    if (0 != sched_store_load(&store)) return -1;
    work_file work;
    if (0 != make_work_file(&work, store)) return -1;

    if (nullptr != pTask) {
        VLIBC_SZHASH *hash = VLIBCSzHashAlloc(4096);
        if (nullptr == hash) return -1;
        struct guard {
            VLIBC_SZHASH **pp;
            ~guard() { VLIBCSzHashFree(*pp); }
        } g{&hash};
        if (0 != sched_task_to_hash(pTask, &hash)) return -1;
        int rc = VLIBCFileSetSection(work.path, section, nullptr, hash, nullptr);
        if (rc < 0) {
            VLOG_LIBERR("Save section [%s] to [%s] failed. ", section, work.path);
            return -1;
        }
        if (0 == rc && 1 != VLIBCFileAddSection(work.path, section, hash, nullptr)) {
            VLOG_LIBERR("Add section [%s] to [%s] failed. ", section, work.path);
            return -1;
        }
    } else {
        int rc = VLIBCFileRemoveSection(work.path, section);
        if (rc < 0) {
            VLOG_LIBERR("VLIBCFileRemoveSection [%s] from [%s] failed.", section, work.path);
            return -1;
        }
        if (0 == rc) return 0;
    }

    SCHED_STORE_BUF edited;
    if (0 != sched_store_load_file(work.path, true, &edited) || !edited.present) {
        if (!edited.present) VLIBC_SET_ERR(VLIBC_ERR_READ);
        VLOG_LIBERR("Copy sched conf failed. [%s] -> [%s] ", work.path, VEXO_SCHED_STORE_PATH);
        return -1;
    }
    if (0 != sched_file_replace(VEXO_SCHED_STORE_PATH, edited.p, edited.n, false)) {
        VLOG_LIBERR("Copy sched conf failed. [%s] -> [%s] ", work.path, VEXO_SCHED_STORE_PATH);
        return -1;
    }
    if (0 != sched_file_replace(VEXO_SCHED_LIVE_PATH, edited.p, edited.n, true)) {
        VLOG_LIBERR("Copy sched conf failed. [%s] -> [%s] ", work.path, VEXO_SCHED_LIVE_PATH);
        return -1;
    }
    return 1;
}
