#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibi_line_edit.h"

namespace {

// Appends "%s\n" to the open file without a rewrite, in one writev so that
// a process killed meanwhile leaves either no new line or the whole of it.
// The new text starts on a line of its own even when the file does not end
// with a newline, and a write that fails part-way is cut off again so the
// file keeps its old bytes.
int append_line(int fd, off_t size, const char *szFile, const char *szLine) {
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
    for (int i = 0; i < n; ++i) total += iov[i].iov_len;

    ssize_t w = -1;
    if (lseek(fd, size, SEEK_SET) >= 0) {
        do {
            w = writev(fd, iov, n);
        } while (w < 0 && EINTR == errno);
    }
    if (w < 0 || static_cast<size_t>(w) != total || 0 != fsync(fd)) {
        int saved = (w >= 0 && static_cast<size_t>(w) != total) ? EIO : errno;  // a short write
        VLOG(LOG_ERR, "append to %s failed, errno = %d, %s", szFile, saved, strerror(saved));
        if (0 != ftruncate(fd, size)) {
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
    struct stat st;
    if (0 != fstat(fd.fd, &st)) {
        VLOG(LOG_ERR, "stat %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_STAT);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        VLOG(LOG_ERR, "%s is a directory", szFile);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }

    if (nullptr == szPattern && (flags & VLIBC_LINE_INSERT_AFTER)) {
        if (0 != append_line(fd.fd, st.st_size, szFile, szLine)) return -1;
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
        if (flags & VLIBC_LINE_INSERT_AFTER) ++at;
    }
    if (0 != VLIBILineRewrite(szFile, src.fp, at, VLIBI_LINE_INSERT, szLine)) return -1;
    return 1;
}
