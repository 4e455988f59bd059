// Mount-table queries. The kernel's table escapes blanks and other
// separators as octal sequences; the reader decodes them, so the paths
// compared here are the real ones.
#include <cstdio>
#include <cstring>

#include "mount_table.h"
#include "storage.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

// 1 when the options list holds "rw" as a whole option.
int is_read_write(const char *szOpts) {
    const char *p = szOpts;
    while (p != nullptr && *p != '\0') {
        size_t len = strcspn(p, ",");
        if (len == 2 && strncmp(p, "rw", 2) == 0) {
            return 1;
        }
        p += len;
        if (*p == ',') {
            ++p;
        }
    }
    return 0;
}

struct INFO_QUERY {
    const char *szPath;
    char *szDev;
    size_t cbDev;
    int count;
};

// Counts the entries mounted at the path; the first one's device goes out.
// Stops the walk with 1 when that device does not fit.
int count_mounted_at(const VEXO_MOUNT_ENTRY *pEnt, void *ctx) {
    auto *q = static_cast<INFO_QUERY *>(ctx);
    if (strcmp(pEnt->szDir, q->szPath) != 0) {
        return 0;
    }
    if (q->count == 0 && q->szDev != nullptr) {
        int n = snprintf(q->szDev, q->cbDev, "%s", pEnt->szDev);
        if (n < 0 || static_cast<size_t>(n) >= q->cbDev) {
            return 1;
        }
    }
    ++q->count;
    return 0;
}

struct ENUM_QUERY {
    const char *szPrefix;
    size_t cbPrefix;
    int blReadWriteOnly;
    VLIBC_SZLIST **ppList;
    int count;
};

// Appends the mount points under the prefix. Stops the walk with 1 when the
// list cannot grow.
int push_mount_point(const VEXO_MOUNT_ENTRY *pEnt, void *ctx) {
    auto *q = static_cast<ENUM_QUERY *>(ctx);
    if (strncmp(pEnt->szDir, q->szPrefix, q->cbPrefix) != 0) {
        return 0;
    }
    if (q->blReadWriteOnly != 0 && is_read_write(pEnt->szOpts) == 0) {
        return 0;
    }
    if (VLIBCSzListPush(q->ppList, pEnt->szDir) < 0) {
        return 1;
    }
    ++q->count;
    return 0;
}

}  // namespace

int VEXOFSInfoGetIn(FILE *fp, const char *szPath, char *szDev, size_t cbDev) {
    if (szPath == nullptr) {
        return -1;
    }
    INFO_QUERY q = {szPath, szDev, cbDev, 0};
    int rc = VEXOMountTableWalk(fp, count_mounted_at, &q);
    if (rc == 1) {
        VLOG(LOG_ERR, "device name of %s does not fit %zu bytes", szPath, cbDev);
        if (cbDev != 0) {
            szDev[0] = '\0';
        }
        return -1;
    }
    if (rc != 0) {
        VLOG(LOG_ERR, "failed to read %s [%m]", STORAGE_MOUNT_TABLE);
        return -1;
    }
    return q.count;
}

int VEXOFSPathEnumIn(FILE *fp, const char *szPrefix, int blReadWriteOnly, VLIBC_SZLIST **ppList) {
    if (szPrefix == nullptr || ppList == nullptr || *ppList == nullptr) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    ENUM_QUERY q = {szPrefix, strlen(szPrefix), blReadWriteOnly, ppList, 0};
    int rc = VEXOMountTableWalk(fp, push_mount_point, &q);
    if (rc == 1) {
        return -1;  // the list's own code is in the record
    }
    if (rc != 0) {
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    return q.count;
}

int VEXOFSInfoGet(const char *szPath, char *szDev, size_t cbDev) {
    if (szPath == nullptr) {
        return -1;
    }
    VLIBCFileGuard mf(fopen(STORAGE_MOUNT_TABLE, "re"));
    if (mf.fp == nullptr) {
        VLOG(LOG_ERR, "failed to open %s [%m]", STORAGE_MOUNT_TABLE);
        return -1;
    }
    return VEXOFSInfoGetIn(mf.fp, szPath, szDev, cbDev);
}

int VEXOFSPathEnum(const char *szPrefix, int blReadWriteOnly, VLIBC_SZLIST **ppList) {
    if (szPrefix == nullptr || ppList == nullptr || *ppList == nullptr) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBCFileGuard mf(fopen(STORAGE_MOUNT_TABLE, "re"));
    if (mf.fp == nullptr) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    return VEXOFSPathEnumIn(mf.fp, szPrefix, blReadWriteOnly, ppList);
}
