// Progress and message files. The UI polls the progress file while we write
// it: every record is written in one write(2) at the start of the file under
// an exclusive flock, and the file is never truncated, so a reader always
// finds "<letter>:<number>:" followed by blanks (every record ends in six
// blanks, longer than anything an earlier record can leave behind).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_status.h"
#include "vlibc_file.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"

namespace {

enum { UPDT_STATUS_TMP_SIZE = 4096 };

// A reader polling the name must never find the file empty: a missing file
// is written in full under a temporary name first and then moved into place,
// without replacing one that another writer created meanwhile (which is why
// this is not the library's rewrite routine: that one replaces). Returns 0,
// or -1 when the caller should go on with the ordinary open.
int create_complete(const char *szPath, const char *szText)
{
    char szTmp[UPDT_STATUS_TMP_SIZE];
    if (snprintf(szTmp, sizeof(szTmp), "%s.XXXXXX", szPath) >= (int)sizeof(szTmp)) {
        return -1;
    }
    VLIBCFdGuard t(mkostemp(szTmp, O_CLOEXEC));
    if (t.fd < 0) {
        return -1;
    }
    VLIBCTempFileGuard tmp;
    tmp.arm(AT_FDCWD, szTmp);
    if (fchmod(t.fd, 0644) != 0 || VLIBCWriteAll(t.fd, szText, strlen(szText)) != 0 ||
        renameat2(AT_FDCWD, szTmp, AT_FDCWD, szPath, RENAME_NOREPLACE) != 0) {
        return -1;
    }
    tmp.commit();
    return 0;
}

}  // namespace

int UPDTWriteStatusFile(const char *szPath, const char *szText, int blRetry)
{
    if (!szPath || !szText) {
        return -1;
    }
    // The files live in the world-writable /tmp: a link planted under the
    // name must not make us overwrite the start of whatever it points to.
    // Symbolic links are refused by the open, hard links and anything that
    // is neither a file nor a FIFO (a reader that wants every record may
    // offer one) by the check after it; nothing here may block the update.
    VLIBCFdGuard f(open(szPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (f.fd < 0 && errno == ENOENT && create_complete(szPath, szText) == 0) {
        return 0;
    }
    if (f.fd < 0) {
        // No O_TRUNC: another writer may have created it a moment ago.
        f.reset(open(szPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
        if (f.fd < 0) {
            return -1;
        }
    }
    struct stat64 st;
    if (fstat64(f.fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) ||
        (S_ISREG(st.st_mode) && st.st_nlink != 1)) {
        return -1;
    }
    int tries = 0;
    while (flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (!blRetry || tries >= (int)UPDT_LOCK_RETRIES) {
            return -2;
        }
        ++tries;
        usleep(UPDT_LOCK_RETRY_USEC);
    }
    int rc = VLIBCWriteAll(f.fd, szText, strlen(szText)) == 0 ? 0 : -3;
    flock(f.fd, LOCK_UN);
    return rc;
}

int UPDTSetProgress(char stage, int value)
{
    char szRecord[UPDT_PROGRESS_RECORD_SIZE];
    int n = snprintf(szRecord, sizeof(szRecord), "%c:%d:      ", stage, value);
    if (n < 0 || (size_t)n >= sizeof(szRecord)) {
        return -1;
    }
    return UPDTWriteStatusFile(UPDT_PROGRESS_FILE, szRecord, 1);
}

int UPDTSetExtraMessage(const char *szMessage)
{
    return VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, szMessage, UPDT_MESSAGE_FORMAT);
}
