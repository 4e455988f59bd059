// UpdateFolderBaseMetadata: every folder-based backup destination (a
// top-level directory of a share holding "vexobkpinfo.db") gets a
// ".MetaUpdate" marker in each backed-up folder its archive database lists,
// so the backup application refreshes that folder's metadata.
//
// Method: the database lies on a user share and the destination's folders
// belong to users, while this runs as root. So a marker's place is resolved
// from a descriptor of the destination one component at a time with
// O_NOFOLLOW: a row holding "." or ".." components, or a symbolic link
// anywhere on the way, is refused and logged as that row's failure, and
// nothing is created or given mode 0777 outside the destination.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_config.h"
#include "vexo_share.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

#define BKP_INFO_DB "vexobkpinfo.db"
#define BKP_ARCHIVE_DB "_Vexo_NetShareArchive.db"
#define BKP_ARCHIVE_DIR "@app"
#define BKP_ARCHIVE_QUERY "select * from share_archive_tb;"
#define BKP_MARKER ".MetaUpdate"

enum : size_t { BKP_PATH_SIZE = 4096 };

bool regular_at(int dirfd, const char *szName) {
    struct stat st;
    return 0 == fstatat(dirfd, szName, &st, AT_SYMLINK_NOFOLLOW) && S_ISREG(st.st_mode);
}

// Opens the directory szRel (components separated by "/") below dirfd
// without following any link. Returns the descriptor; -1 with errno (EPERM
// for a "." or ".." component).
int open_below(int dirfd, const char *szRel) {
    char szPart[BKP_PATH_SIZE];
    int cur = dup(dirfd);
    const char *p = szRel;
    while (cur >= 0 && '\0' != *p) {
        const char *slash = strchr(p, '/');
        size_t len = (nullptr != slash) ? static_cast<size_t>(slash - p) : strlen(p);
        if (len >= sizeof(szPart)) {
            close(cur);
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(szPart, p, len);
        szPart[len] = '\0';
        p += len + ((nullptr != slash) ? 1 : 0);
        if (0 == len) {
            continue;  // "a//b"
        }
        if (0 == strcmp(szPart, ".") || 0 == strcmp(szPart, "..")) {
            close(cur);
            errno = EPERM;
            return -1;
        }
        int next = openat(cur, szPart, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        close(cur);
        errno = saved;
        cur = next;
    }
    return cur;
}

// Marks the folder of one archive row. Returns 0 (also when the row names a
// whole share: nothing to mark); -1 after logging the cause.
int mark_row(int destfd, const char *szDest, const char *szSource) {
    if (nullptr == szSource || '\0' == szSource[0]) {
        VLOG(LOG_ERR, "Invalid parameter");
        return -1;
    }
    char szVolume[VEXO_SHARE_VOLUME_SIZE];
    if (0 != VEXOShareNamePathGet(szSource, nullptr, 0, szVolume, sizeof(szVolume))) {
        VLOG(LOG_ERR, "Fail to invoke VEXOShareNamePathGet()");
        return -1;
    }
    const size_t cbVolume = strlen(szVolume);
    const char *szRest = (strlen(szSource) > cbVolume) ? szSource + cbVolume + 1 : "";
    if (nullptr == strchr(szRest, '/')) {
        return 0;
    }
    char szPath[BKP_PATH_SIZE];
    int n = snprintf(szPath, sizeof(szPath), "%s/%s/%s", szDest, szRest, BKP_MARKER);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szPath)) {
        VLOG(LOG_ERR, "Fail to invoke VLIBCStrGet()");
        return -1;
    }
    int dirfd = open_below(destfd, szRest);
    if (dirfd < 0) {
        int err = errno;
        VLOG(LOG_ERR, "Refuse to mark (%s): outside the backup destination or not a folder (%d)(%s)", szPath, err,
             strerror(err));
        return -1;
    }
    int fd = openat(dirfd, BKP_MARKER, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    int err = errno;
    close(dirfd);
    struct stat st;
    if (fd >= 0 && (0 != fstat(fd, &st) || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        err = EINVAL;
    }
    if (fd < 0) {
        VLOG(LOG_ERR, "Fail to invoke VLIBCFileTouch() (%s) (%d)(%s)", szPath, err, strerror(err));
        return -1;
    }
    int ret = 0;
    if (0 != fchmod(fd, 0777)) {
        err = errno;
        VLOG(LOG_ERR, "Fail to invoke chmod() (%s) (%d)(%s)", szPath, err, strerror(err));
        ret = -1;
    }
    close(fd);
    return ret;
}

// One destination: every row of its archive database.
void check_destination(int destfd, const char *szDest) {
    char szDb[BKP_PATH_SIZE];
    int n = snprintf(szDb, sizeof(szDb), "%s/%s/%s", szDest, BKP_ARCHIVE_DIR, BKP_ARCHIVE_DB);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szDb)) {
        return;
    }
    sqlite3 *db = nullptr;
    if (SQLITE_OK != sqlite3_open_v2(szDb, &db, SQLITE_OPEN_READONLY, nullptr)) {
        VLOG(LOG_ERR, "Fail to open backup database (%s)", szDb);
        VLOG(LOG_ERR, "Fail to check folder base backup");
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt *stmt = nullptr;
    if (SQLITE_OK != sqlite3_prepare_v2(db, BKP_ARCHIVE_QUERY, -1, &stmt, nullptr)) {
        VLOG(LOG_ERR, "Fail to query archive database");
        VLOG(LOG_ERR, "Fail to check folder base backup");
        sqlite3_close(db);
        return;
    }
    int rc;
    while (SQLITE_ROW == (rc = sqlite3_step(stmt))) {
        const char *szSource = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        if (0 != mark_row(destfd, szDest, szSource)) {
            VLOG(LOG_ERR, "Fail to mark folder base backup");
        }
    }
    if (SQLITE_DONE != rc) {
        VLOG(LOG_ERR, "sqlite3_step: [%d] %s\n", rc, sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void check_share(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szShare) {
    char szSharePath[VEXO_SHARE_PATH_SIZE];
    if (0 != VEXOShareSnapshotPathGet(pSnap, szShare, szSharePath, sizeof(szSharePath))) {
        VLOG(LOG_ERR, "Fail to get share path (%s)", szShare);
        return;
    }
    // glibc's opendir opens close-on-exec and only a directory; handing it
    // a descriptor (fdopendir) would cost two flag calls more per share.
    DIR *dir = opendir(szSharePath);
    if (nullptr == dir) {
        VLOG(LOG_ERR, "Fail to open folder (%s) (%m)", szSharePath);
        return;
    }
    const int sharefd = dirfd(dir);
    while (struct dirent *e = readdir(dir)) {
        if (0 == strcmp(e->d_name, ".") || 0 == strcmp(e->d_name, "..")) {
            continue;
        }
        // A destination is a directory itself, never a link to one.
        int destfd = openat(sharefd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (destfd < 0) {
            continue;
        }
        int appfd = openat(destfd, BKP_ARCHIVE_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (appfd >= 0 && regular_at(destfd, BKP_INFO_DB) && regular_at(appfd, BKP_ARCHIVE_DB)) {
            char szDest[BKP_PATH_SIZE];
            int n = snprintf(szDest, sizeof(szDest), "%s/%s", szSharePath, e->d_name);
            if (n >= 0 && static_cast<size_t>(n) < sizeof(szDest)) {
                check_destination(destfd, szDest);
            }
        }
        if (appfd >= 0) {
            close(appfd);
        }
        close(destfd);
    }
    closedir(dir);
}

// The share file is read once for the whole walk: the names and every
// share's path come from that one copy.
int mark_folder_base_backups(void) {
    VLIBCSzListGuard shares(VLIBCSzListAlloc(0));
    if (nullptr == shares.p) {
        VLOG(LOG_ERR, "Out of memory");
        return -1;
    }
    VEXO_SHARE_SNAPSHOT snap;
    if (VEXOShareSnapshotLoad(&snap) < 0 || VEXOShareSnapshotEnum(&snap, &shares.p) < 0) {
        VLOG(LOG_ERR, "Fail to enum share folder");
        return -1;
    }
    for (int32_t i = 0; i < shares.p->nItem; ++i) {
        check_share(&snap, VLIBCSzListGet(shares.p, i));
    }
    return 0;
}

}  // namespace

int UpdateFolderBaseMetadata(void) {
    if (0 != mark_folder_base_backups()) {
        VLOG(LOG_ERR, "Fail to update folder base metadata");
        return -1;
    }
    return 0;
}
