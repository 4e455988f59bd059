#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibi_conf_tmp.h"

namespace {
constexpr size_t kValueBufSize = 64;
}

int VLIBCConfInfoCopyKeyValToTmp(const char *szKey) {
    if (nullptr == szKey) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    char szValue[kValueBufSize] = {0};
    if (VLIBCFileGetKeyValue(VLIBC_INFO_FILE, szKey, szValue, sizeof szValue, 0) <= 0) return -1;
    char szTmp[VLIBI_CONF_TMP_PATH_SIZE];
    char szDst[VLIBI_CONF_TMP_PATH_SIZE];
    if (0 != VLIBIConfTmpPath(szKey, ".tmp", szTmp) || 0 != VLIBIConfTmpPath(szKey, "", szDst)) return -1;

    // /tmp is writable by everyone: whatever sits at the scratch name (a
    // stale file or a planted link) is removed and the file is created
    // afresh, so the write cannot be redirected.
    unlink(szTmp);
    // Private until complete, readable like any settings value once in place.
    int fd = open(szTmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        VLOG(LOG_ERR, "failed to create/truncate file %s", szTmp);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    const size_t len = strlen(szValue);
    ssize_t written = write(fd, szValue, len);
    if (written < 0 || static_cast<size_t>(written) != len) {
        VLOG(LOG_ERR, "failed to write %s to file %s", szValue, szTmp);
        close(fd);
        unlink(szTmp);
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    if (0 != fchmod(fd, 0644) || 0 != close(fd)) {
        VLOG(LOG_ERR, "failed to write %s to file %s", szValue, szTmp);
        unlink(szTmp);
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    if (0 != rename(szTmp, szDst)) {
        VLOG(LOG_ERR, "failed to rename %s to %s", szTmp, szDst);
        unlink(szTmp);
        VLIBC_SET_ERR(VLIBC_ERR_RENAME);
        return -1;
    }
    return 0;
}
