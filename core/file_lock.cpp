// Method: the lock table is walked in its fixed order, so two processes that
// ask for overlapping sets always take the common locks in the same order
// and cannot deadlock. Every request is non-blocking in practice (mode 5 or
// 6); waiting is done here by whole rounds: a round that cannot take every
// lock gives back what it took and sleeps 50 ms, so a process never sits on
// half of a set while waiting for the rest.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vlibc_file.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"
#include "vlibi_file_lock.h"

namespace {

constexpr int kRoundStep = 5;          // counter step per round ...
constexpr int kRoundsPerSecond = 100;  // ... against wait x 100: 20 rounds a second
constexpr long kRoundPauseNs = 50L * 1000L * 1000L;
constexpr mode_t kLockFileMode = 0600;

// Opens the lock file of e for taking its lock. For root it must be root's
// own regular file with one name, opened without following a link; one
// that others could open (an older build made them 0644) is closed to them
// first. Another process's lock on the same file is unaffected: the file
// stays the same. Returns the stream or null.
FILE *open_lock_file(const VLIBI_FILE_LOCK &e) {
    if (0 != geteuid()) return fopen(e.szPath, "re");
    struct stat st;
    VLIBCFdGuard fd(
        VLIBCFileOpenChecked(AT_FDCWD, e.szPath, O_RDONLY, 0, S_IFREG, VLIBC_OPEN_SINGLE_LINK | VLIBC_OPEN_OWNED, &st));
    if (fd.fd < 0) return nullptr;
    if (0 != (st.st_mode & 07777 & ~kLockFileMode) && 0 != fchmod(fd.fd, kLockFileMode)) return nullptr;
    FILE *fp = fdopen(fd.fd, "r");
    if (nullptr != fp) fd.release();
    return fp;
}

// Creates "/tmp/lock/" and every missing lock file.
int prepare_lock_files(void) {
    struct stat st;
    // Root takes its locks only in a directory root owns: one that another
    // user made first (or a link) would let that user hold or replace every
    // lock file. It is set aside and replaced.
    if (0 == geteuid() && 0 != VLIBCDirClaim(VLIBI_LOCK_DIR_NAME, 0755)) {
        VLOG(LOG_ERR, "Failed to create %s, errno = %d, %s", VLIBI_LOCK_DIR, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_LOCK_DIR);
        return -1;
    }
    if (0 != stat(VLIBI_LOCK_DIR, &st) || !S_ISDIR(st.st_mode)) {
        // Several processes can find the directory missing at once; the one
        // that loses the race to create it sees EEXIST and carries on.
        bool made = (0 == mkdir(VLIBI_LOCK_DIR, 0700) && 0 == chmod(VLIBI_LOCK_DIR, 0755)) ||
                    (EEXIST == errno && 0 == stat(VLIBI_LOCK_DIR, &st) && S_ISDIR(st.st_mode));
        if (!made) {
            VLOG(LOG_ERR, "Failed to create %s, errno = %d, %s", VLIBI_LOCK_DIR, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_LOCK_DIR);
            return -1;
        }
    }
    for (const VLIBI_FILE_LOCK &e : gVlibiFileLockTable) {
        if (0 == stat(e.szPath, &st) && S_ISREG(st.st_mode)) continue;
        // Never follow a link planted at the name, and never truncate: the
        // file only has to exist. Only its owner may open it: whoever can
        // open a lock file can hold the lock.
        int fd = open(e.szPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
        if (fd < 0) {
            VLOG(LOG_ERR, "Failed to create %s, errno = %d, %s", e.szPath, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_OPEN);
            return -1;
        }
        close(fd);
    }
    return 0;
}

// One walk over the table. Returns 1 when every requested lock is held, 0
// when one could not be taken, -1 when an upgrade was asked. *touched gets
// the bits this walk took or counted, for giving them back.
int take_round(uint32_t bits, uint32_t mode, uint32_t *touched) {
    for (VLIBI_FILE_LOCK &e : gVlibiFileLockTable) {
        if (0 == (bits & e.bit)) continue;
        if (nullptr != e.fp) {
            // A shared hold is never turned into an exclusive one: another
            // process may hold it shared as well, and both would wait for
            // each other.
            if (VLIBC_LOCK_SH_NB == e.mode && VLIBC_LOCK_EX_NB == mode) return -1;
            ++e.refCount;
            *touched |= e.bit;
            continue;
        }
        FILE *fp = open_lock_file(e);
        if (nullptr == fp) return 0;
        e.fp = fp;
        e.refCount = 1;
        *touched |= e.bit;
        if (0 != flock(fileno(fp), static_cast<int>(mode))) return 0;
        e.mode = mode;
    }
    return 1;
}

}  // namespace

int VLIBCFileLock(uint32_t lockBits, int waitSeconds) {
    if (0 != prepare_lock_files()) return -1;
    const uint32_t mode = lockBits & VLIBC_LOCK_MODE_MASK;
    const uint32_t bits = lockBits & ~static_cast<uint32_t>(VLIBC_LOCK_MODE_MASK);
    const long limit = static_cast<long>(waitSeconds) * kRoundsPerSecond;
    for (long counter = 0; counter <= limit; counter += kRoundStep) {
        if (counter > 0) {
            struct timespec pause = {0, kRoundPauseNs};
            while (0 != nanosleep(&pause, &pause) && EINTR == errno) {
            }
        }
        uint32_t touched = 0;
        int got = take_round(bits, mode, &touched);
        if (1 == got) return 0;
        VLIBCFileUnlock(touched);
        if (got < 0 || 0 == waitSeconds) break;
    }
    VLIBC_SET_ERR(VLIBC_ERR_LOCK_TIMEOUT);
    return -1;
}
