// Saving a share: change path, flags and the parameters the flags stand for
// in its section, in place, under the SMB lock. The other lines of the share
// (parameters set elsewhere, comments, continuation lines, their order) stay
// as they are, so settings made by other tools and people survive.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "share_snapshot.h"
#include "vexo_share.h"
#include "vlibc_file.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

#define SHARE_LINE_FORMAT "\t%s=%s\n"
constexpr int kLockWaitSeconds = 5;

struct SmbLock {
    bool held = false;
    ~SmbLock() {
        if (held) {
            VLIBCFileUnlock(VLIBC_LOCK_SMB);
        }
    }
};

bool name_ok(const char *szName) {
    if ('\0' == szName[0] || strlen(szName) >= VEXO_SHARE_NAME_SIZE) {
        return false;
    }
    // A name must read back as the same section header.
    if (nullptr != strpbrk(szName, "[]=\r\n")) {
        return false;
    }
    static const char *const kReserved[] = {"global", "homes", "printers"};
    for (const char *r : kReserved) {
        if (0 == strcasecmp(szName, r)) {
            return false;
        }
    }
    return true;
}

// The "vfs objects" list with the recycle module added or removed, the other
// modules kept in their order. Returns the length, -1 when it does not fit.
int vfs_objects_with(const char *szOld, bool blRecycle, char *szOut, size_t cbOut) {
    size_t n = 0;
    bool have = false;
    szOut[0] = '\0';
    const char *p = (nullptr != szOld) ? szOld : "";
    while ('\0' != *p) {
        p += strspn(p, " \t,");
        size_t len = strcspn(p, " \t,");
        if (0 == len) {
            break;
        }
        bool isRecycle = (len == strlen(VEXO_SHARE_RECYCLE_MODULE) && 0 == strncmp(p, VEXO_SHARE_RECYCLE_MODULE, len));
        if (isRecycle && (have || !blRecycle)) {
            p += len;
            continue;
        }
        have = have || isRecycle;
        int w = snprintf(szOut + n, cbOut - n, "%s%.*s", (0 != n) ? " " : "", static_cast<int>(len), p);
        if (w < 0 || static_cast<size_t>(w) >= cbOut - n) {
            return -1;
        }
        n += static_cast<size_t>(w);
        p += len;
    }
    if (blRecycle && !have) {
        int w = snprintf(szOut + n, cbOut - n, "%s%s", (0 != n) ? " " : "", VEXO_SHARE_RECYCLE_MODULE);
        if (w < 0 || static_cast<size_t>(w) >= cbOut - n) {
            return -1;
        }
        n += static_cast<size_t>(w);
    }
    return static_cast<int>(n);
}

bool share_ok(const VEXO_SHARE *pShare) {
    return nullptr != memchr(pShare->szName, '\0', sizeof pShare->szName) &&
           nullptr != memchr(pShare->szPath, '\0', sizeof pShare->szPath) && name_ok(pShare->szName) &&
           nullptr == strpbrk(pShare->szPath, "\r\n");
}

// The key changes of one share: path, flags and the parameters the flags
// stand for, the old values read as the SMB server reads them (a list may
// go on over continuation lines). Everything else of the share stays where
// and as it is.
struct ShareOps {
    char szFlags[16];
    char szVfs[1024];
    VLIBC_KEY_OP ops[4];
    int n = 0;
};

// Returns 0; -1 (code set).
int share_ops(const VEXO_SHARE *pShare, const char *from, size_t len, bool exists, ShareOps *pOut) {
    char szOldVfs[1024] = "";
    bool haveVfs = false;
    bool haveRepo = false;
    if (exists) {
        int r = VLIBCSectionsGetKeyValue(from, len, pShare->szName, VEXO_SHARE_KEY_VFS, VLIBC_KEYS_SAMBA, szOldVfs,
                                         sizeof szOldVfs);
        if (r < 0) {
            return -1;
        }
        haveVfs = r > 0;
        r = VLIBCSectionsGetKeyValue(from, len, pShare->szName, VEXO_SHARE_KEY_RECYCLE_REPO, VLIBC_KEYS_SAMBA, nullptr,
                                     0);
        if (r < 0) {
            return -1;
        }
        haveRepo = r > 0;
    }
    (void)snprintf(pOut->szFlags, sizeof pOut->szFlags, "0x%08" PRIX32, pShare->flags);
    bool blRecycle = 0 != (pShare->flags & VEXO_SHARE_FLAG_RECYCLE_BIN);
    if (vfs_objects_with(haveVfs ? szOldVfs : nullptr, blRecycle, pOut->szVfs, sizeof pOut->szVfs) < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    pOut->n = 0;
    if ('\0' != pShare->szPath[0]) {
        pOut->ops[pOut->n++] = VLIBC_KEY_OP{VEXO_SHARE_KEY_PATH, pShare->szPath};
    }
    pOut->ops[pOut->n++] = VLIBC_KEY_OP{VEXO_SHARE_KEY_FLAGS, pOut->szFlags};
    if ('\0' != pOut->szVfs[0]) {
        pOut->ops[pOut->n++] = VLIBC_KEY_OP{VEXO_SHARE_KEY_VFS, pOut->szVfs};
    } else if (haveVfs) {
        pOut->ops[pOut->n++] = VLIBC_KEY_OP{VEXO_SHARE_KEY_VFS, nullptr};
    }
    // The module's own default keeps deleted files in a hidden ".recycle";
    // the appliance's file browser shows them under "#recycle".
    if (blRecycle && !haveRepo) {
        pOut->ops[pOut->n++] = VLIBC_KEY_OP{VEXO_SHARE_KEY_RECYCLE_REPO, VEXO_SHARE_RECYCLE_REPO};
    }
    return 0;
}

}  // namespace

// Method: the shares are checked and their key changes worked out in order,
// as one VEXOShareSet per share would (the old sections all come from one
// read of the file under the lock); the first share refused ends the batch,
// and the ones before it are written together, in one rewrite of the share
// file under one SMB lock, each changed in place.
int VEXOShareSetMany(const VEXO_SHARE *pShares, int nShares, int *pnSaved) {
    if (nullptr != pnSaved) {
        *pnSaved = 0;
    }
    if (nShares < 0 || (nShares > 0 && nullptr == pShares)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 == nShares) {
        return 0;
    }
    SmbLock lock;
    if (0 != VLIBCFileLock(VLIBC_LOCK_SMB | VLIBC_LOCK_EX_NB, kLockWaitSeconds)) {
        VLOG_LIBERR("VLIBCFileLock(lock_smb) fail");
        return -1;
    }
    lock.held = true;

    std::unique_ptr<ShareOps[]> ops(new (std::nothrow) ShareOps[static_cast<size_t>(nShares)]);
    std::unique_ptr<VLIBC_SECTION_KEYS[]> edits(new (std::nothrow) VLIBC_SECTION_KEYS[static_cast<size_t>(nShares)]);
    if (!ops || !edits) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Read under the lock, so the values kept are the ones in the file now.
    VEXO_SHARE_SNAPSHOT snap;
    if (VEXOShareSnapshotLoad(&snap) < 0) {
        return -1;
    }
    int rc = 0;
    int n = 0;
    for (int i = 0; i < nShares; ++i) {
        const VEXO_SHARE *pShare = &pShares[i];
        // One share twice would be written from its old section twice; the
        // SMB server takes names that differ in case only for one share.
        bool repeated = false;
        for (int j = 0; j < n && share_ok(pShare); ++j) {
            repeated = repeated || 0 == strcasecmp(edits[j].szSection, pShare->szName);
        }
        if (!share_ok(pShare) || repeated) {
            VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
            rc = -1;
            break;
        }
        const char *from = nullptr;
        size_t len = 0;
        bool exists = false;
        if (0 != share_snapshot_section(&snap, pShare->szName, &from, &len, &exists) ||
            0 != share_ops(pShare, from, len, exists, &ops[n])) {
            rc = -1;
            break;
        }
        edits[n] = VLIBC_SECTION_KEYS{pShare->szName, ops[n].ops, ops[n].n, exists ? 0 : 1, 0, 0};
        ++n;
    }
    if (0 == n) {
        return rc;
    }
    // The refusal's error record outlives the write of the shares before it.
    const int32_t code = VLIBCErrGet();
    const char *codeFile = VLIBCErrGetFile();
    const int32_t codeLine = VLIBCErrGetLine();
    if (VLIBCFileEditSectionKeys(VEXO_SHARE_CONF, edits.get(), n, SHARE_LINE_FORMAT, VLIBC_KEYS_SAMBA) < 0) {
        VLOG_LIBERR("save %d shares to %s fail", n, VEXO_SHARE_CONF);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (1 != edits[i].found) {
            // The share file changed its mind about this share (a header
            // the name list and the section match disagree on).
            VLOG(LOG_ERR, "save share [%s] to %s fail", edits[i].szSection, VEXO_SHARE_CONF);
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (nullptr != pnSaved) {
        *pnSaved = n;
    }
    if (0 != rc) {
        VLIBCErrSetEx(code, codeFile, codeLine);
    }
    return rc;
}

int VEXOShareSet(const VEXO_SHARE *pShare) {
    if (nullptr == pShare || !share_ok(pShare)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    return VEXOShareSetMany(pShare, 1, nullptr);
}
