// Method: the new content never touches the target until it is complete and
// durable. A temporary file in the same directory (so rename(2) is atomic on
// the same file system) receives everything, is flushed, checked with
// ferror, fsync'ed and given the ownership and mode of the file that was
// read; only then is it renamed over the target. A crash at any moment
// therefore leaves either the old file or the new one, plus at worst a stray
// "<target>.XXXXXX".
//
// The temporary file is created by this unit with O_CREAT | O_EXCL |
// O_NOFOLLOW and mode 0666, so the kernel applies the umask (and any
// default ACL) exactly as for any new file, and a name planted in the
// directory beforehand is never opened.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : int { TEMP_NAME_ATTEMPTS = 100, TEMP_SUFFIX_LEN = 6 };

// Creates "<target>.XXXXXX" exclusively; tmp receives the name. Returns the
// descriptor or -1 (errno set).
int create_temp(const char *target, char *tmp, size_t cbTmp) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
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
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || EEXIST != errno) return fd;
    }
    return -1;
}

}  // namespace

int VLIBCFileRewrite(const char *szTarget, const struct stat *pFrom, int (*writer)(FILE *out, void *ctx), void *ctx) {
    if (nullptr == szTarget || '\0' == szTarget[0] || nullptr == writer) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    char tmp[PATH_MAX];
    int fd = create_temp(szTarget, tmp, sizeof tmp);
    if (fd < 0) {
        VLOG(LOG_ERR, "mkstemp(%s) failed, errno = %d, %s", tmp, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBCTempFileGuard tmpGuard;
    tmpGuard.arm(AT_FDCWD, tmp);
    VLIBCFileGuard fp(fdopen(fd, "w"));
    if (nullptr == fp.fp) {
        close(fd);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }

    int rc = writer(fp.fp, ctx);
    if (0 == rc) {
        // The owner and mode of what was read; without that, of the target
        // itself when it is a regular file, seen without following a link.
        struct stat st;
        bool haveOwner = nullptr != pFrom;
        if (haveOwner) {
            st = *pFrom;
        } else if (0 == lstat(szTarget, &st) && S_ISREG(st.st_mode)) {
            haveOwner = true;
        }
        if (fflush(fp.fp) != 0 || 0 != ferror(fp.fp) || fsync(fd) != 0) {
            VLOG(LOG_ERR, "write %s failed, errno = %d, %s", tmp, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
        } else if (haveOwner && (fchown(fd, st.st_uid, st.st_gid) != 0 || fchmod(fd, st.st_mode & 07777) != 0)) {
            VLOG(LOG_ERR, "chown/chmod %s failed, errno = %d, %s", tmp, errno, strerror(errno));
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
