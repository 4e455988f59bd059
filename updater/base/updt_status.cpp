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
int create_complete(const char *szPath, const char *szText) {
    char szTmp[UPDT_STATUS_TMP_SIZE];
    if (snprintf(szTmp, sizeof(szTmp), "%s.XXXXXX", szPath) >= static_cast<int>(sizeof(szTmp))) {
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

// What is found under a status file's name in the world-writable /tmp.
enum STATUS_ENTRY {
    STATUS_OURS,     // ours to write: a regular file of ours with one name, or a FIFO of ours
    STATUS_PLANTED,  // a link, a second name of some file, or anything of another user
    STATUS_FOREIGN,  // something else of ours (a device, a directory): never ours to remove
};

// A FIFO of ours counts as ours: a reader that wants every record may offer
// one. A second name counts as planted whoever owns the file: it may be a
// root-only file's.
STATUS_ENTRY judge_status_entry(const struct stat64 &st) {
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink != 1) || st.st_uid != geteuid()) {
        return STATUS_PLANTED;
    }
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) ? STATUS_OURS : STATUS_FOREIGN;
}

// Removes what was planted at szPath without following it: a link goes, not
// what it points to; a second name goes, not the file; another user's
// directory goes when it is empty.
int remove_planted(const char *szPath) {
    if (unlink(szPath) == 0 || errno == ENOENT) {
        return 0;
    }
    return (errno == EISDIR || errno == EPERM) && rmdir(szPath) == 0 ? 0 : -1;
}

// Opens szPath for reading and writing as a status file of ours. What was
// planted at the name (another user's file, holding whatever record it
// likes, a link, a second name) is removed first; a missing file is created
// complete holding szInitial (*pCreated is then true and nothing is
// opened). Returns the descriptor, or -1 (also when created).
int open_status_file(const char *szPath, const char *szInitial, bool *pCreated) {
    *pCreated = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        VLIBCFdGuard f(open(szPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat64 st;
        if (f.fd < 0 && errno == ENOENT) {
            if (create_complete(szPath, szInitial) == 0) {
                *pCreated = true;
                return -1;
            }
            // No temporary name to be had: created in place, exclusively,
            // so nothing planted meanwhile is taken for ours.
            f.reset(open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
            if (f.fd >= 0) {
                return fchmod(f.fd, 0644) == 0 ? f.release() : -1;
            }
            if (errno != EEXIST) {
                return -1;
            }
            continue;
        }
        // A link is not opened (ELOOP), nor a directory (EISDIR): judged
        // by the name itself then, which is not followed either.
        if (f.fd >= 0 ? fstat64(f.fd, &st) != 0 : (errno != ELOOP && errno != EISDIR) || lstat64(szPath, &st) != 0) {
            return -1;
        }
        switch (judge_status_entry(st)) {
            case STATUS_OURS:
                if (f.fd >= 0) {
                    return f.release();
                }
                return -1;
            case STATUS_FOREIGN:
                return -1;
            case STATUS_PLANTED:
                break;
        }
        f.reset();
        if (remove_planted(szPath) != 0) {
            return -1;
        }
    }
    return -1;
}

}  // namespace

int UPDTWriteStatusFile(const char *szPath, const char *szText, int blRetry) {
    if (szPath == nullptr || szText == nullptr) {
        return -1;
    }
    // Nothing here may block the update: the opens do not wait on a FIFO.
    bool blCreated = false;
    VLIBCFdGuard f(open_status_file(szPath, szText, &blCreated));
    if (blCreated) {
        return 0;
    }
    if (f.fd < 0) {
        return -1;
    }
    int tries = 0;
    while (flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (blRetry == 0 || tries >= static_cast<int>(UPDT_LOCK_RETRIES)) {
            return -2;
        }
        ++tries;
        usleep(UPDT_LOCK_RETRY_USEC);
    }
    int rc = VLIBCWriteAll(f.fd, szText, strlen(szText)) == 0 ? 0 : -3;
    flock(f.fd, LOCK_UN);
    return rc;
}

int UPDTSetProgress(char stage, int value) {
    char szRecord[UPDT_PROGRESS_RECORD_SIZE];
    int n = snprintf(szRecord, sizeof(szRecord), "%c:%d:      ", stage, value);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szRecord)) {
        return -1;
    }
    return UPDTWriteStatusFile(UPDT_PROGRESS_FILE, szRecord, 1);
}

int UPDTSetExtraMessage(const char *szMessage) {
    // The message is kept in a file of ours: one another user made, or a
    // name of some other file (a root-only one would be copied into the
    // message), is replaced first.
    bool blCreated = false;
    VLIBCFdGuard f(open_status_file(UPDT_MESSAGE_FILE, "", &blCreated));
    return VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, szMessage, UPDT_MESSAGE_FORMAT);
}
