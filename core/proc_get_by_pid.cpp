// Method: the appliance kernel's status file starts with Name, State, Tgid,
// Pid, PPid, TracerPid, Uid and Gid, so the fields are read from their line
// positions (first, second, fifth, seventh, eighth). Newer kernels insert
// lines before them (Umask, Ngid, ...); when the line at a position does not
// carry the expected label, the line with that label is used instead, so
// the record is right on both.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vlibc_exec.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

enum : int { STATUS_PATH_SIZE = 64 };

struct list_guard {
    VLIBC_SZLIST *p;
    ~list_guard() { VLIBCSzListFree(p); }
};

// The line for label: at its appliance position when it carries the label,
// else the first line that starts with it. Null when there is none.
const char *status_line(const VLIBC_SZLIST *pList, int32_t pos, const char *label) {
    size_t n = strlen(label);
    if (pos < pList->nItem) {
        const char *line = VLIBCSzListGet(pList, pos);
        if (nullptr != line && 0 == strncmp(line, label, n)) return line;
    }
    for (int32_t i = 0; i < pList->nItem; ++i) {
        const char *line = VLIBCSzListGet(pList, i);
        if (nullptr != line && 0 == strncmp(line, label, n)) return line;
    }
    return nullptr;
}

}  // namespace

int VLIBCProcGetByPid(int pid, VLIBC_PROC_INFO **ppInfo) {
    VLIBC_CHECK_ARG(0 < pid, pid, -1);
    VLIBC_CHECK_ARG(nullptr != ppInfo, 0, -1);

    VLIBC_PROC_INFO *info = static_cast<VLIBC_PROC_INFO *>(calloc(1, sizeof(VLIBC_PROC_INFO)));
    if (nullptr == info) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    list_guard lines{VLIBCSzListAlloc(0)};
    char path[STATUS_PATH_SIZE];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    if (nullptr == lines.p || 0 != VLIBCFileReadLines(path, &lines.p)) {
        free(info);
        return -1;
    }

    info->pid = pid;
    const char *name = status_line(lines.p, 0, "Name:");
    const char *state = status_line(lines.p, 1, "State:");
    const char *ppid = status_line(lines.p, 4, "PPid:");
    const char *uid = status_line(lines.p, 6, "Uid:");
    const char *gid = status_line(lines.p, 7, "Gid:");
    const char *failed = nullptr;
    char st = 0;
    if (nullptr == name || nullptr == state || nullptr == ppid || nullptr == uid || nullptr == gid) {
        VLOG(LOG_ERR, "missing line in %s", path);
        VLIBC_SET_ERR(VLIBC_ERR_SYSTEM);
        free(info);
        return -1;
    }
    if (1 != sscanf(name, "Name:\t%15s", info->szName)) {
        failed = "Name";
    } else if (1 != sscanf(state, "State:\t%c", &st)) {
        failed = "State";
    } else if (1 != sscanf(ppid, "PPid:\t%d", &info->ppid)) {
        failed = "PPid";
    } else if (2 != sscanf(uid, "Uid:\t%d\t%d\t%*d\t%*d", &info->uid, &info->euid)) {
        failed = "Uid";
    } else if (2 != sscanf(gid, "Gid:\t%d\t%d\t%*d\t%*d", &info->gid, &info->egid)) {
        failed = "Gid";
    }
    if (nullptr != failed) {
        VLIBC_SET_ERR(VLIBC_ERR_SYSTEM);
        VLOG_LIBERR("Fail to parse %s from %s", failed, path);
        free(info);
        return -1;
    }
    info->state = st;
    *ppInfo = info;
    return 0;
}
