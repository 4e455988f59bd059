// Storing the SMB advanced options.
//
// Method: the whole file is read once; the options whose value changes (as
// wins_get_advconf reads them) are replaced where they stand, later
// duplicates dropped, and the missing ones added at the end of the section;
// every other line stays byte for byte. The section ends where its reader
// ends it, at the next line that begins with '['. The new file is first made complete and durable as
// smbinfo.conf.tmp (through the rewrite routine, so a stale or planted
// smbinfo.conf.tmp is replaced, never written through), given the owner and
// mode of smbinfo.conf, and only then renamed over it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vexo_wins.h"
#include "vlibc_file_text.h"
#include "vlibc_file.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"
#include "vlibc_section.h"

namespace {

constexpr int kLockWaitSeconds = 5;
#define ADVCONF_LINE_FORMAT "    %s=%s\n"

// The options as wins_get_advconf reads the global section now.
struct Current {
    VLIBCSzHashGuard hash;
    const char *get(const char *szKey) const { return VLIBCSzHashGetValue(hash.p, szKey); }
    bool yes(const char *szKey) const {
        const char *v = get(szKey);
        return nullptr != v && 0 == strcasecmp(v, "yes");
    }
};

struct EditCtx {
    const VLIBC_FILE_TEXT *file;
    VLIBC_SECTION_KEYS *edit;
};

int write_edited(FILE *out, void *arg) {
    EditCtx *c = static_cast<EditCtx *>(arg);
    return VLIBCSectionsEditKeys(out, c->file->p, c->file->n, c->edit, 1, ADVCONF_LINE_FORMAT, 0) < 0 ? -1 : 0;
}

int store(const WINS_ADVCONF *pConf) {
    // Only the regular file itself is read: a link or FIFO planted under its
    // name is refused rather than followed or waited on.
    VLIBC_FILE_TEXT file;
    struct stat st;
    bool had = true;
    if (0 != VLIBCFileTextLoad(WINS_SMBINFO_CONF, &file, VLIBC_TEXT_REGULAR, &st)) {
        if (ENOENT != errno) {
            if (VLIBC_ERR_OPEN == VLIBCErrGet()) {
                VLOG(LOG_ERR, "open %s failed, errno = %d, %s", WINS_SMBINFO_CONF, errno, strerror(errno));
            }
            return -1;
        }
        had = false;
    }
    // Only what changes is written: an option that already reads as the
    // value given keeps its line as it is (a "server signing=mandatory"
    // reads as not "yes" and stays when the option is given as off).
    Current cur;
    cur.hash.p = VLIBCSzHashAlloc(0);
    if (nullptr == cur.hash.p || (had && VLIBCSectionsGet(file.p, file.n, WINS_SECTION_GLOBAL, &cur.hash.p) < 0)) {
        return -1;
    }
    WINS_ADVCONF now;
    memset(&now, 0, sizeof now);
    const char *szGroups = cur.get(WINS_KEY_EXPAND_GROUPS);
    if (nullptr != szGroups) {
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(szGroups, &end, 10);
        if (0 == errno && '\0' == *end && '\0' != szGroups[0] && v >= INT32_MIN && v <= INT32_MAX) {
            now.winbindExpandGroups = static_cast<int32_t>(v);
        }
    }
    const char *szNic = cur.get(WINS_KEY_REGISTER_NIC);
    const std::string groups = std::to_string(pConf->winbindExpandGroups);
    VLIBC_KEY_OP ops[5];
    int nOps = 0;
    const struct {
        const char *key;
        bool differs;
        const char *value;
    } opts[] = {
        {WINS_KEY_NT4_ENUM,
         nullptr == cur.get(WINS_KEY_NT4_ENUM) || cur.yes(WINS_KEY_NT4_ENUM) != (0 != pConf->blEnableNt4Enum),
         (0 != pConf->blEnableNt4Enum) ? "yes" : "no"},
        {WINS_KEY_SERVER_SIGNING,
         nullptr == cur.get(WINS_KEY_SERVER_SIGNING) ||
             cur.yes(WINS_KEY_SERVER_SIGNING) != (0 != pConf->blServerSigning),
         (0 != pConf->blServerSigning) ? "yes" : "no"},
        {WINS_KEY_ADV_DOMAIN_OPTION,
         nullptr == cur.get(WINS_KEY_ADV_DOMAIN_OPTION) ||
             cur.yes(WINS_KEY_ADV_DOMAIN_OPTION) != (0 != pConf->blAdvancedDomainOption),
         (0 != pConf->blAdvancedDomainOption) ? "yes" : "no"},
        {WINS_KEY_REGISTER_NIC, nullptr == szNic || 0 != strcmp(szNic, pConf->szRegisterNic), pConf->szRegisterNic},
        {WINS_KEY_EXPAND_GROUPS, nullptr == szGroups || now.winbindExpandGroups != pConf->winbindExpandGroups,
         groups.c_str()},
    };
    for (const auto &o : opts) {
        if (o.differs) {
            ops[nOps++] = VLIBC_KEY_OP{o.key, o.value};
        }
    }
    if (0 == nOps) {
        return 0;
    }
    VLIBC_SECTION_KEYS edit = {WINS_SECTION_GLOBAL, ops, nOps, 1, 0, 0};
    EditCtx ctx{&file, &edit};
    if (0 != VLIBIFileRewrite(WINS_SMBINFO_TMP, write_edited, &ctx)) {
        VLOG_LIBERR("write %s fail", WINS_SMBINFO_TMP);
        return -1;
    }
    int rc = 0;
    if (had) {
        int fd = open(WINS_SMBINFO_TMP, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 || 0 != fchown(fd, st.st_uid, st.st_gid) || 0 != fchmod(fd, st.st_mode & 07777)) {
            VLOG(LOG_ERR, "chown/chmod %s failed, errno = %d, %s", WINS_SMBINFO_TMP, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    if (0 == rc && 0 != rename(WINS_SMBINFO_TMP, WINS_SMBINFO_CONF)) {
        VLOG(LOG_ERR, "rename(%s, %s) failed, errno = %d, %s", WINS_SMBINFO_TMP, WINS_SMBINFO_CONF, errno,
             strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_RENAME);
        rc = -1;
    }
    if (0 != rc) {
        unlink(WINS_SMBINFO_TMP);
        return -1;
    }
    VLIBCFileSyncParentDir(WINS_SMBINFO_CONF);
    return 0;
}

}  // namespace

int wins_set_advconf(int mode, const WINS_ADVCONF *pConf) {
    if (WINS_ADVCONF_MODE_STORE != mode || nullptr == pConf ||
        nullptr == memchr(pConf->szRegisterNic, '\0', sizeof pConf->szRegisterNic) ||
        nullptr != strpbrk(pConf->szRegisterNic, "\r\n")) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 != VLIBCFileLock(VLIBC_LOCK_SMB | VLIBC_LOCK_EX_NB, kLockWaitSeconds)) {
        return -1;
    }
    int rc = store(pConf);
    VLIBCFileUnlock(VLIBC_LOCK_SMB);
    return rc;
}
