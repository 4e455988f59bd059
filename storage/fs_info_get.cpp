// Mount-table queries. The kernel's table escapes blanks and other
// separators as octal sequences; getmntent decodes them, so the paths
// compared here are the real ones.
#include <cstdio>
#include <cstring>
#include <mntent.h>

#include "storage.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

enum : uint32_t { MNTENT_BUF_SIZE = 8192 };

// 1 when the options list holds "rw" as a whole option.
int is_read_write(const char *szOpts)
{
    const char *p = szOpts;
    while (p && *p) {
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

}  // namespace

int VEXOFSInfoGet(const char *szPath, char *szDev, size_t cbDev)
{
    if (!szPath) {
        return -1;
    }
    // setmntent's stream is a plain stdio stream: endmntent is fclose.
    VLIBCFileGuard mf(setmntent(STORAGE_MOUNT_TABLE, "re"));
    if (!mf.fp) {
        VLOG(LOG_ERR, "failed to open %s [%m]", STORAGE_MOUNT_TABLE);
        return -1;
    }
    struct mntent ent;
    char buf[MNTENT_BUF_SIZE];
    int count = 0;
    while (getmntent_r(mf.fp, &ent, buf, sizeof(buf))) {
        if (strcmp(ent.mnt_dir, szPath) != 0) {
            continue;
        }
        if (count == 0 && szDev) {
            int n = snprintf(szDev, cbDev, "%s", ent.mnt_fsname);
            if (n < 0 || (size_t)n >= cbDev) {
                VLOG(LOG_ERR, "device name of %s does not fit %zu bytes", szPath, cbDev);
                if (cbDev) {
                    szDev[0] = '\0';
                }
                return -1;
            }
        }
        ++count;
    }
    return count;
}

int VEXOFSPathEnum(const char *szPrefix, int blReadWriteOnly, VLIBC_SZLIST **ppList)
{
    if (!szPrefix || !ppList || !*ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    // setmntent's stream is a plain stdio stream: endmntent is fclose.
    VLIBCFileGuard mf(setmntent(STORAGE_MOUNT_TABLE, "re"));
    if (!mf.fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    size_t cbPrefix = strlen(szPrefix);
    struct mntent ent;
    char buf[MNTENT_BUF_SIZE];
    int count = 0;
    while (getmntent_r(mf.fp, &ent, buf, sizeof(buf))) {
        if (strncmp(ent.mnt_dir, szPrefix, cbPrefix) != 0) {
            continue;
        }
        if (blReadWriteOnly && !is_read_write(ent.mnt_opts)) {
            continue;
        }
        if (VLIBCSzListPush(ppList, ent.mnt_dir) < 0) {
            return -1;
        }
        ++count;
    }
    return count;
}
