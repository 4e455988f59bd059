#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibi_line_edit.h"

namespace {

enum : int { APPEND_LOCK_TRIES = 500, APPEND_LOCK_PAUSE_US = 10000 };

// Appends "%s\n" to the open file without a rewrite, in one writev so that
// a process killed meanwhile leaves either no new line or the whole of it.
// Appenders of this library take the file's flock for the whole append and
// write at the end as it is then (O_APPEND), never at a size seen earlier,
// so two appending at once both keep their lines. The new text starts on a
// line of its own even when the file does not end with a newline, and a
// write that fails part-way is cut off again, but only while its bytes are
// still the last ones: another writer's line is never cut.
int append_line(int fd, const char *szFile, const char *szLine) {
    int tries = 0;
    while (0 != flock(fd, LOCK_EX | LOCK_NB)) {
        if (EINTR == errno) continue;
        if (EWOULDBLOCK != errno || ++tries >= APPEND_LOCK_TRIES) {
            VLOG(LOG_ERR, "lock %s failed, errno = %d, %s", szFile, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_LOCK_TIMEOUT);
            return -1;
        }
        usleep(APPEND_LOCK_PAUSE_US);
    }
    int fl = fcntl(fd, F_GETFL);
    struct stat st;
    if (fl < 0 || 0 != fcntl(fd, F_SETFL, fl | O_APPEND) || 0 != fstat(fd, &st)) {
        VLOG(LOG_ERR, "append to %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    const off_t size = st.st_size;
    bool needNewline = false;
    if (size > 0) {
        char last = '\n';
        if (1 != pread(fd, &last, 1, size - 1)) {
            VLOG(LOG_ERR, "read %s failed, errno = %d, %s", szFile, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
        needNewline = ('\n' != last);
    }
    char nl[] = "\n";
    struct iovec iov[3];
    int n = 0;
    if (needNewline) iov[n++] = {nl, 1};
    iov[n++] = {const_cast<char *>(szLine), strlen(szLine)};
    iov[n++] = {nl, 1};
    size_t total = 0;
    for (int i = 0; i < n; ++i)
        total += iov[i].iov_len;

    ssize_t w;
    do {
        w = writev(fd, iov, n);
    } while (w < 0 && EINTR == errno);
    if (w < 0 || static_cast<size_t>(w) != total || 0 != fsync(fd)) {
        int saved = (w >= 0 && static_cast<size_t>(w) != total) ? EIO : errno;  // a short write
        VLOG(LOG_ERR, "append to %s failed, errno = %d, %s", szFile, saved, strerror(saved));
        // Our bytes went at the end as it was under the lock; cut them off
        // only while nothing has been written after them.
        struct stat now;
        if (w > 0 && 0 == fstat(fd, &now) && now.st_size == size + w && 0 != ftruncate(fd, size)) {
            VLOG(LOG_ERR, "ftruncate %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        }
        errno = saved;
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace

int VLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags) {
    VLIBC_CHECK_ARG(nullptr != szFile, 0, -1);
    VLIBC_CHECK_ARG(nullptr != szLine, 0, -1);
    VLIBC_CHECK_ARG(0 <= flags, flags, -1);

    VLIBCFdGuard fd(open(szFile, O_RDWR | O_CLOEXEC));
    if (fd.fd < 0) {
        if (ENOENT == errno) return VLIBILineFileCreate(szFile, szLine);
        VLOG(LOG_ERR, "open %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    if (0 != VLIBILineCheckTarget(fd.fd, szFile)) return -1;

    if (nullptr == szPattern && 0 != (flags & VLIBC_LINE_INSERT_AFTER)) {
        if (0 != append_line(fd.fd, szFile, szLine)) return -1;
        if (0 != close(fd.release())) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
        return 1;
    }

    VLIBCFileGuard src(fdopen(fd.fd, "r"));
    if (nullptr == src.fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    fd.release();

    int64_t at = 1;
    if (nullptr != szPattern) {
        at = VLIBILineFind(src.fp, szPattern, flags);
        if (at < 0) return -1;
        if (0 == at) {
            VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
            return 0;
        }
        if (0 != (flags & VLIBC_LINE_INSERT_AFTER)) ++at;
    }
    if (0 != VLIBILineRewrite(szFile, src.fp, at, VLIBI_LINE_INSERT, szLine)) return -1;
    return 1;
}
