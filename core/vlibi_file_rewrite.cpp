// Method: the new content never touches the target until it is complete and
// durable. A temporary file in the same directory (so rename(2) is atomic on
// the same file system) receives everything, is flushed, checked with
// ferror, fsync'ed and given the target's ownership and mode; only then is it
// renamed over the target. A crash at any moment therefore leaves either the
// old file or the new one, plus at worst a stray "<target>.XXXXXX".
#include "vlibi_file_rewrite.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_log.h"

namespace {

// Syncs the directory holding path so the rename itself is durable. Best
// effort: the rewrite has already succeeded when this runs.
void sync_parent_dir(const char *path) {
    char dir[PATH_MAX];
    const char *slash = strrchr(path, '/');
    if (nullptr == slash) {
        snprintf(dir, sizeof dir, ".");
    } else if (slash == path) {
        snprintf(dir, sizeof dir, "/");
    } else {
        size_t n = static_cast<size_t>(slash - path);
        if (n >= sizeof dir) return;
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

int VLIBIFileRewrite(const char *target, int (*writer)(FILE *out, void *ctx), void *ctx) {
    if (nullptr == target || '\0' == target[0] || nullptr == writer) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", target) >= static_cast<int>(sizeof tmp)) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        VLOG(LOG_ERR, "mkstemp(%s) failed, errno = %d, %s", tmp, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    FILE *fp = fdopen(fd, "w");
    if (nullptr == fp) {
        close(fd);
        unlink(tmp);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }

    int rc = writer(fp, ctx);
    if (0 == rc) {
        struct stat st;
        bool have_target = (0 == stat(target, &st));
        if (fflush(fp) != 0 || ferror(fp) || fsync(fd) != 0) {
            VLOG(LOG_ERR, "write %s failed, errno = %d, %s", tmp, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
        } else if (have_target ? (fchown(fd, st.st_uid, st.st_gid) != 0 || fchmod(fd, st.st_mode & 07777) != 0)
                               : fchmod(fd, 0644) != 0) {
            VLOG(LOG_ERR, "chown/chmod %s failed, errno = %d, %s", tmp, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
        }
    }
    if (fclose(fp) != 0 && 0 == rc) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        rc = -1;
    }
    if (0 == rc && rename(tmp, target) != 0) {
        VLOG(LOG_ERR, "rename(%s, %s) failed, errno = %d, %s", tmp, target, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_RENAME);
        rc = -1;
    }
    if (0 != rc) {
        int saved = errno;
        unlink(tmp);
        errno = saved;
        return -1;
    }
    sync_parent_dir(target);
    return 0;
}
