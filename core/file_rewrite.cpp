// Method: the new content never touches the target until it is complete and
// durable. A temporary file in the same directory (so rename(2) is atomic on
// the same file system) receives everything, is flushed, checked with
// ferror, fsync'ed and given the ownership and mode of the file that was
// read; only then is it renamed over the target. A crash at any moment
// therefore leaves either the old file or the new one, plus at worst a stray
// "<target>.XXXXXX".
//
// The temporary file is created by this unit with O_CREAT | O_EXCL |
// O_NOFOLLOW, so a name planted in the directory beforehand is never opened,
// and with mode 0600, or the target's own mode where that is stricter: the
// content (often a password or a hash) is never readable by another user
// while it is being written. The final owner and mode are given before the
// sync, so the file that the rename makes visible is durable with them.
//
// A writer killed before the rename leaves its "<target>.XXXXXX" behind.
// Each one holds an exclusive flock on its temporary file for as long as it
// lives, so the next rewrite of the same target can tell a dead writer's
// file (nobody holds the lock) from a live one's and remove only the former
// (see remove_stale_temps).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : int { TEMP_NAME_ATTEMPTS = 100, TEMP_SUFFIX_LEN = 6 };

constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr mode_t kTempMode = 0600;
// A directory with more entries than this is not searched further for
// stale work files, and no more than kMaxStaleRemoved are removed per
// rewrite: whatever another user put there cannot make a rewrite slow.
constexpr int kMaxScannedEntries = 4096;
constexpr int kMaxStaleRemoved = 64;

// True when szEntry is szBase followed by "." and six name characters.
bool is_temp_name_of(const char *szEntry, const char *szBase, size_t cbBase) {
    if (0 != strncmp(szEntry, szBase, cbBase) || '.' != szEntry[cbBase]) return false;
    const char *suffix = szEntry + cbBase + 1;
    if (TEMP_SUFFIX_LEN != strlen(suffix)) return false;
    return TEMP_SUFFIX_LEN == static_cast<int>(strspn(suffix, kChars));
}

// Removes the work files that dead rewrites of szTarget left behind: only
// those this process's user owns, regular, with one name, no more open than
// kTempMode or the target's own mode (a writer killed after giving the work
// file its final mode leaves it so) and not locked by a live writer. Links are never followed, and
// each file is removed only while it is still the one that was checked.
void remove_stale_temps(const char *dirPath, const char *base, mode_t finalMode) {
    const size_t cbBase = strlen(base);
    VLIBCErrKeep keep;
    int dfd = open(dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR *dir = fdopendir(dfd);
    if (nullptr == dir) {
        close(dfd);
        return;
    }
    int scanned = 0;
    int removed = 0;
    for (struct dirent *e = readdir(dir); nullptr != e && scanned < kMaxScannedEntries && removed < kMaxStaleRemoved;
         e = readdir(dir), ++scanned) {
        if (!is_temp_name_of(e->d_name, base, cbBase)) continue;
        VLIBCFdGuard fd(openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (fd.fd < 0 || 0 != fstat(fd.fd, &st)) continue;
        if (!S_ISREG(st.st_mode) || 1 != st.st_nlink || st.st_uid != geteuid() ||
            0 != (st.st_mode & 07777 & ~(kTempMode | finalMode))) {
            continue;
        }
        // A live writer holds its lock until it has renamed or removed the
        // file; without the lock the file is a dead writer's.
        if (0 != flock(fd.fd, LOCK_EX | LOCK_NB)) continue;
        struct stat now;
        if (0 == fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino && 0 == unlinkat(dfd, e->d_name, 0)) {
            ++removed;
        }
    }
    closedir(dir);
}

// Splits szTarget into the directory that holds it (dirPath) and its last
// component. Returns the component, or null when the path does not fit or
// has none.
const char *split_target(const char *szTarget, char *dirPath, size_t cbDir) {
    const char *slash = strrchr(szTarget, '/');
    const char *base = nullptr != slash ? slash + 1 : szTarget;
    if ('\0' == base[0]) return nullptr;
    if (nullptr == slash) {
        memcpy(dirPath, ".", 2);
        return base;
    }
    const size_t n = slash == szTarget ? 1 : static_cast<size_t>(slash - szTarget);
    if (n >= cbDir) return nullptr;
    memcpy(dirPath, szTarget, n);
    dirPath[n] = '\0';
    return base;
}

// True when a user other than root and this process's user can add or
// replace names in the directory (/tmp, a share, the volume).
bool others_can_write(const char *dirPath) {
    struct stat st;
    if (0 != stat(dirPath, &st)) return true;
    if (0 != st.st_uid && geteuid() != st.st_uid) return true;
    return 0 != (st.st_mode & S_IWOTH) || (0 != (st.st_mode & S_IWGRP) && 0 != st.st_gid);
}

// In a directory other users can write, the name may have been planted: a
// link to a file of root's (whose content would be copied beside it, and
// whose name would then hold it), a second name of such a file, or another
// user's file. Only a regular file of this process's user with one name,
// the very one that was read (pFrom), is rewritten there. Returns 0 when
// the target may be rewritten.
int check_exposed_target(const char *szTarget, const char *dirPath, const struct stat *pFrom) {
    // A status of no file at all (no link count) is a caller's statement
    // that the content is its own and that whatever is at the name is only
    // to be replaced.
    if ((nullptr != pFrom && 0 == pFrom->st_nlink) || !others_can_write(dirPath)) return 0;
    struct stat st;
    if (0 != lstat(szTarget, &st)) return ENOENT == errno ? 0 : -1;
    const bool same = nullptr == pFrom || (pFrom->st_dev == st.st_dev && pFrom->st_ino == st.st_ino);
    if (S_ISREG(st.st_mode) && 1 == st.st_nlink && geteuid() == st.st_uid && same) return 0;
    VLOG(LOG_ERR, "%s is not a file to rewrite here (mode 0%o, %u links, owner %u)", szTarget,
         static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_nlink), static_cast<unsigned>(st.st_uid));
    return -1;
}

// Creates "<target>.XXXXXX" exclusively with mode `mode` and takes the
// writer's lock on it; tmp receives the name. Returns the descriptor or -1
// (errno set).
int create_temp(const char *target, char *tmp, size_t cbTmp, mode_t mode) {
    int n = snprintf(tmp, cbTmp, "%s.XXXXXX", target);
    if (n < 0 || static_cast<size_t>(n) >= cbTmp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char *suffix = tmp + n - TEMP_SUFFIX_LEN;
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        unsigned char rnd[TEMP_SUFFIX_LEN];
        if (getrandom(rnd, sizeof rnd, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof rnd)) {
            // No entropy yet (early boot): time and pid still make
            // collisions rare, and O_EXCL makes them harmless.
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            uint64_t v = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 20) ^
                         static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ull;
            for (unsigned char &b : rnd) {
                b = static_cast<unsigned char>(v);
                v = v * 6364136223846793005ull + 1442695040888963407ull;
                b ^= static_cast<unsigned char>(v >> 33);
            }
        }
        for (int i = 0; i < TEMP_SUFFIX_LEN; ++i)
            suffix[i] = kChars[rnd[i] % (sizeof kChars - 1)];
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (EEXIST != errno) return -1;
            continue;
        }
        // Another rewrite's clean-up may have taken the file for a dead
        // writer's between its creation and the lock: then it is gone and
        // another name is tried.
        struct stat st;
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && EINTR == errno) {
        }
        if (0 == rc && 0 == fstat(fd, &st) && st.st_nlink > 0) return fd;
        VLIBCErrKeep keep;
        close(fd);
        if (0 != rc) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int VLIBCFileRewrite(const char *szTarget, const struct stat *pFrom, int (*writer)(FILE *out, void *ctx), void *ctx) {
    if (nullptr == szTarget || '\0' == szTarget[0] || nullptr == writer) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The owner and mode of what was read; without that, of the target
    // itself when it is a regular file, seen without following a link; a
    // new file gets the process's owner and the default mode of a new file.
    struct stat st;
    bool haveOwner = nullptr != pFrom;
    if (haveOwner) {
        st = *pFrom;
    } else if (0 == lstat(szTarget, &st) && S_ISREG(st.st_mode)) {
        haveOwner = true;
    }
    mode_t finalMode;
    if (haveOwner) {
        finalMode = st.st_mode & 07777;
    } else {
        // The process is single-threaded, so reading the umask this way
        // cannot change what another thread creates meanwhile.
        const mode_t mask = umask(077);
        umask(mask);
        finalMode = 0666 & ~mask;
    }
    char dirPath[PATH_MAX];
    const char *base = split_target(szTarget, dirPath, sizeof dirPath);
    if (nullptr == base) {
        errno = ENAMETOOLONG;
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    if (0 != check_exposed_target(szTarget, dirPath, pFrom)) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    remove_stale_temps(dirPath, base, finalMode);
    char tmp[PATH_MAX];
    int fd = create_temp(szTarget, tmp, sizeof tmp, kTempMode & finalMode);
    if (fd < 0) {
        VLOG(LOG_ERR, "mkstemp(%s) failed, errno = %d, %s", tmp, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    // This descriptor keeps the writer's lock until the temporary name has
    // been renamed or removed (it goes after the name's guard); the stream
    // writes through a duplicate of it.
    VLIBCFdGuard hold(fd);
    VLIBCTempFileGuard tmpGuard;
    tmpGuard.arm(AT_FDCWD, tmp);
    const int wfd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    VLIBCFileGuard fp(wfd >= 0 ? fdopen(wfd, "w") : nullptr);
    if (nullptr == fp.fp) {
        if (wfd >= 0) close(wfd);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }

    int rc = writer(fp.fp, ctx);
    if (0 == rc) {
        if (fflush(fp.fp) != 0 || 0 != ferror(fp.fp)) {
            VLOG(LOG_ERR, "write %s failed, errno = %d, %s", tmp, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
        } else if ((haveOwner && fchown(fd, st.st_uid, st.st_gid) != 0) || fchmod(fd, finalMode) != 0) {
            // chown before chmod: chown drops the set-id bits.
            VLOG(LOG_ERR, "chown/chmod %s failed, errno = %d, %s", tmp, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
        } else if (fsync(fd) != 0) {
            VLOG(LOG_ERR, "write %s failed, errno = %d, %s", tmp, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
        }
    }
    if (fp.close() != 0 && 0 == rc) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        rc = -1;
    }
    if (0 == rc && rename(tmp, szTarget) != 0) {
        VLOG(LOG_ERR, "rename(%s, %s) failed, errno = %d, %s", tmp, szTarget, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_RENAME);
        rc = -1;
    }
    if (0 != rc) return -1;
    tmpGuard.commit();
    VLIBCFileSyncParentDir(szTarget);
    return 0;
}
