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
// nothing is created or given mode 0777 outside the destination. A marker
// that has a second name (a hard link to some other file) is refused too,
// and the share's own folder is opened without following a link at its name.
//
// The archive database is the share user's as well. SQLite, handed its name,
// would open (and as root give its owner to) "<db>-shm", "-wal" or a journal
// beside it, all names that user controls. So the file is opened once,
// without following links or waiting on a FIFO, checked to be a regular file
// of bounded size, read whole into memory and queried there
// (sqlite3_deserialize): SQLite never sees a path. The query is bounded too:
// a row budget, an instruction budget (an endless view stops), and a budget of
// logged row failures per run of the step.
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
#include "vlibc_io.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

#define BKP_INFO_DB "vexobkpinfo.db"
#define BKP_ARCHIVE_DB "_Vexo_NetShareArchive.db"
#define BKP_ARCHIVE_DIR "@app"
#define BKP_ARCHIVE_QUERY "select * from share_archive_tb;"
#define BKP_MARKER ".MetaUpdate"

enum : size_t { BKP_PATH_SIZE = 4096 };

// An archive lists source folders: far below these in any real backup.
constexpr off_t kMaxArchiveBytes = 32 * 1024 * 1024;
constexpr int kMaxRowsPerArchive = 100000;
// The progress handler runs every kOpsPerCheck virtual-machine instructions;
// a query still running after kMaxChecks calls is stopped.
constexpr int kOpsPerCheck = 1000;
constexpr int kMaxChecks = 100000;
// Row failures logged per run of the step; the rest are counted.
constexpr int kMaxLoggedRowFailures = 200;

struct step_budget {
    int loggedRowFailures;
    int unloggedRowFailures;
};

int stop_after_budget(void *pv) {
    int *calls = static_cast<int *>(pv);
    return ++*calls > kMaxChecks ? 1 : 0;
}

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

// Logs a row's failure while the step's budget of such lines lasts.
#define ROW_LOG(budget, ...)                                       \
    do {                                                           \
        if ((budget)->loggedRowFailures < kMaxLoggedRowFailures) { \
            VLOG(LOG_ERR, __VA_ARGS__);                            \
        }                                                          \
    } while (0)

// Marks the folder of one archive row. Returns 0 (also when the row names a
// whole share: nothing to mark); -1 after logging the cause.
int mark_row(int destfd, const char *szDest, const char *szSource, const step_budget *b) {
    if (nullptr == szSource || '\0' == szSource[0]) {
        ROW_LOG(b, "Invalid parameter");
        return -1;
    }
    char szVolume[VEXO_SHARE_VOLUME_SIZE];
    if (0 != VEXOShareNamePathGet(szSource, nullptr, 0, szVolume, sizeof(szVolume))) {
        ROW_LOG(b, "Fail to invoke VEXOShareNamePathGet()");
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
        ROW_LOG(b, "Fail to invoke VLIBCStrGet()");
        return -1;
    }
    int dirfd = open_below(destfd, szRest);
    if (dirfd < 0) {
        int err = errno;
        ROW_LOG(b, "Refuse to mark (%s): outside the backup destination or not a folder (%d)(%s)", szPath, err,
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
    } else if (fd >= 0 && 1 != st.st_nlink) {
        // A second name: the mode would be given to whatever file it is.
        close(fd);
        fd = -1;
        err = EMLINK;
    }
    if (fd < 0) {
        ROW_LOG(b, "Fail to invoke VLIBCFileTouch() (%s) (%d)(%s)", szPath, err, strerror(err));
        return -1;
    }
    int ret = 0;
    if (0 != fchmod(fd, 0777)) {
        err = errno;
        ROW_LOG(b, "Fail to invoke chmod() (%s) (%d)(%s)", szPath, err, strerror(err));
        ret = -1;
    }
    close(fd);
    return ret;
}

// Reads the archive database of a destination (its "@app" directory held
// by appfd) into an in-memory connection. Returns it, or null after logging.
sqlite3 *open_archive(int appfd, const char *szDb) {
    struct stat st;
    VLIBCFdGuard fd(VLIBCFileOpenChecked(appfd, BKP_ARCHIVE_DB, O_RDONLY, 0, S_IFREG, 0, &st));
    if (fd.fd < 0 || st.st_size <= 0 || st.st_size > kMaxArchiveBytes) {
        VLOG(LOG_ERR, "Fail to open backup database (%s)", szDb);
        return nullptr;
    }
    const sqlite3_int64 cb = st.st_size;
    unsigned char *image = static_cast<unsigned char *>(sqlite3_malloc64(static_cast<sqlite3_uint64>(cb)));
    sqlite3 *db = nullptr;
    if (nullptr == image || VLIBCReadFull(fd.fd, image, static_cast<size_t>(cb)) != static_cast<ssize_t>(cb) ||
        SQLITE_OK != sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr)) {
        sqlite3_free(image);
        sqlite3_close(db);
        VLOG(LOG_ERR, "Fail to open backup database (%s)", szDb);
        return nullptr;
    }
    // A database in WAL mode says so in its header (bytes 18 and 19); the
    // copy is read as the rollback-mode file it is without its WAL.
    if (cb > 19 && 2 == image[18] && 2 == image[19]) {
        image[18] = 1;
        image[19] = 1;
    }
    // The schema is the user's: its views may not call functions with side
    // effects, nor may anything write.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (SQLITE_OK !=
        sqlite3_deserialize(db, "main", image, cb, cb, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY)) {
        sqlite3_close(db);
        VLOG(LOG_ERR, "Fail to open backup database (%s)", szDb);
        return nullptr;
    }
    return db;
}

// One destination: every row of its archive database, within the budgets.
void check_destination(int destfd, int appfd, const char *szDest, step_budget *b) {
    char szDb[BKP_PATH_SIZE];
    int n = snprintf(szDb, sizeof(szDb), "%s/%s/%s", szDest, BKP_ARCHIVE_DIR, BKP_ARCHIVE_DB);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szDb)) {
        return;
    }
    sqlite3 *db = open_archive(appfd, szDb);
    if (nullptr == db) {
        VLOG(LOG_ERR, "Fail to check folder base backup");
        return;
    }
    int checks = 0;
    sqlite3_progress_handler(db, kOpsPerCheck, stop_after_budget, &checks);
    sqlite3_stmt *stmt = nullptr;
    if (SQLITE_OK != sqlite3_prepare_v2(db, BKP_ARCHIVE_QUERY, -1, &stmt, nullptr)) {
        VLOG(LOG_ERR, "Fail to query archive database");
        VLOG(LOG_ERR, "Fail to check folder base backup");
        sqlite3_close(db);
        return;
    }
    int rc;
    int rows = 0;
    while (rows < kMaxRowsPerArchive && SQLITE_ROW == (rc = sqlite3_step(stmt))) {
        ++rows;
        const char *szSource = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        if (0 != mark_row(destfd, szDest, szSource, b)) {
            ROW_LOG(b, "Fail to mark folder base backup");
            if (b->loggedRowFailures < kMaxLoggedRowFailures) {
                ++b->loggedRowFailures;
            } else {
                ++b->unloggedRowFailures;
            }
        }
    }
    if (rows >= kMaxRowsPerArchive) {
        VLOG(LOG_ERR, "%s: more than %d rows, the rest is not read", szDb, kMaxRowsPerArchive);
    } else if (SQLITE_DONE != rc) {
        VLOG(LOG_ERR, "sqlite3_step: [%d] %s\n", rc, sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// Opens the share's folder: the directories above it are the volume's, the
// folder itself is the share user's and may have been swapped for a link.
DIR *open_share_dir(const char *szSharePath) {
    char szParent[VEXO_SHARE_PATH_SIZE];
    const char *slash = strrchr(szSharePath, '/');
    if (nullptr == slash || '\0' == slash[1]) {
        errno = EINVAL;
        return nullptr;
    }
    const size_t cbParent = slash == szSharePath ? 1 : static_cast<size_t>(slash - szSharePath);
    memcpy(szParent, szSharePath, cbParent);
    szParent[cbParent] = '\0';
    VLIBCFdGuard parent(open(szParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) return nullptr;
    VLIBCFdGuard fd(VLIBCFileOpenChecked(parent.fd, slash + 1, O_RDONLY, 0, S_IFDIR, 0, nullptr));
    if (fd.fd < 0) return nullptr;
    DIR *dir = fdopendir(fd.fd);
    if (nullptr != dir) fd.release();
    return dir;
}

void check_share(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szShare, step_budget *b) {
    char szSharePath[VEXO_SHARE_PATH_SIZE];
    if (0 != VEXOShareSnapshotPathGet(pSnap, szShare, szSharePath, sizeof(szSharePath))) {
        VLOG(LOG_ERR, "Fail to get share path (%s)", szShare);
        return;
    }
    DIR *dir = open_share_dir(szSharePath);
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
                check_destination(destfd, appfd, szDest, b);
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
    step_budget budget{0, 0};
    for (int32_t i = 0; i < shares.p->nItem; ++i) {
        check_share(&snap, VLIBCSzListGet(shares.p, i), &budget);
    }
    if (budget.unloggedRowFailures > 0) {
        VLOG(LOG_ERR, "%d more rows failed to mark folder base backup", budget.unloggedRowFailures);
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
