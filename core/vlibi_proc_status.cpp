// Method: the appliance kernel's status file starts with Name, State, Tgid,
// Pid, PPid, TracerPid, Uid and Gid, so the fields are read from their line
// positions (first, second, fifth, seventh, eighth). Newer kernels insert
// lines before them (Umask, Ngid, ...); when the line at a position does not
// carry the expected label, the line with that label is used instead, so
// the record is right on both. Every line is read whole, whatever its
// length: a piece of an overlong line would count as a line of its own,
// shift the positions and could start with a label itself.
#include "vlibi_proc_status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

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

// Appends every line of the file, whole, to *ppList. Returns 0; -1 with the
// code set.
int read_whole_lines(const char *szPath, VLIBC_SZLIST **ppList) {
    VLIBCFileGuard src(fopen(szPath, "re"));
    if (nullptr == src.fp) {
        VLOG(LOG_ERR, "open %s failed, errno = %d, %s", szPath, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBCLineBuf line;
    while (line.read(src.fp) >= 0) {
        if (VLIBCSzListPush(ppList, line.p) < 0) return -1;
    }
    if (ENOMEM == errno) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (0 != ferror(src.fp) || 0 == feof(src.fp)) {
        VLOG(LOG_ERR, "read %s failed, errno = %d, %s", szPath, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    return 0;
}

}  // namespace

int VLIBIProcStatusRead(const char *szPath, int pid, VLIBC_PROC_INFO **ppInfo) {
    VLIBC_PROC_INFO *info = static_cast<VLIBC_PROC_INFO *>(calloc(1, sizeof(VLIBC_PROC_INFO)));
    if (nullptr == info) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    list_guard lines{VLIBCSzListAlloc(0)};
    const char *path = szPath;
    if (nullptr == lines.p || 0 != read_whole_lines(path, &lines.p)) {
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
    info->state = static_cast<unsigned char>(st);
    *ppInfo = info;
    return 0;
}
