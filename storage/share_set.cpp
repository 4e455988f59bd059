// Saving a share: read its section, change path, flags and the parameters
// the flags stand for, write the section back under the SMB lock. The other
// parameters of the share are kept, so settings made by other tools survive.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct HashGuard {
    VLIBC_SZHASH *p = nullptr;
    ~HashGuard() { VLIBCSzHashFree(p); }
};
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

// The new section of one share: its old pairs (already in *ppHash when it
// exists) with path, flags and the parameters the flags stand for.
// Returns 0; -1 (code set).
int share_section(const VEXO_SHARE *pShare, VLIBC_SZHASH **ppHash) {
    char szFlags[16];
    (void)snprintf(szFlags, sizeof szFlags, "0x%08" PRIX32, pShare->flags);
    bool blRecycle = 0 != (pShare->flags & VEXO_SHARE_FLAG_RECYCLE_BIN);
    char szVfs[1024];
    if (vfs_objects_with(VLIBCSzHashGetValue(*ppHash, VEXO_SHARE_KEY_VFS), blRecycle, szVfs, sizeof szVfs) < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if ('\0' != pShare->szPath[0] && VLIBCSzHashSetValue(ppHash, VEXO_SHARE_KEY_PATH, pShare->szPath) < 0) {
        return -1;
    }
    if (VLIBCSzHashSetValue(ppHash, VEXO_SHARE_KEY_FLAGS, szFlags) < 0) {
        return -1;
    }
    if ('\0' != szVfs[0]) {
        if (VLIBCSzHashSetValue(ppHash, VEXO_SHARE_KEY_VFS, szVfs) < 0) {
            return -1;
        }
    } else {
        VLIBCSzHashRemoveKey(*ppHash, VEXO_SHARE_KEY_VFS);
    }
    // The module's own default keeps deleted files in a hidden ".recycle";
    // the appliance's file browser shows them under "#recycle".
    if (blRecycle && nullptr == VLIBCSzHashGetValue(*ppHash, VEXO_SHARE_KEY_RECYCLE_REPO) &&
        VLIBCSzHashSetValue(ppHash, VEXO_SHARE_KEY_RECYCLE_REPO, VEXO_SHARE_RECYCLE_REPO) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace

// Method: the shares are checked and their new sections built in order, as
// one VEXOShareSet per share would build them (each from its own old
// section, in a hash of its own so the lines come out in the same order;
// the old sections all come from one read of the file under the lock);
// the first share refused ends the batch, and the ones before it are
// written together, in one rewrite of the share file under one SMB lock.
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

    VLIBCSectionEdits edits;
    edits.p = static_cast<VLIBC_SECTION_EDIT *>(calloc(static_cast<size_t>(nShares), sizeof(VLIBC_SECTION_EDIT)));
    if (nullptr == edits.p) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Read under the lock, so the pairs kept are the ones in the file now.
    VEXO_SHARE_SNAPSHOT snap;
    if (VEXOShareSnapshotLoad(&snap) < 0) {
        return -1;
    }
    int rc = 0;
    for (int i = 0; i < nShares; ++i) {
        const VEXO_SHARE *pShare = &pShares[i];
        // One share twice would be written from its old section twice.
        bool repeated = false;
        for (int j = 0; j < edits.n && share_ok(pShare); ++j) {
            repeated = repeated || 0 == strcmp(edits.p[j].szSection, pShare->szName);
        }
        if (!share_ok(pShare) || repeated) {
            VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
            rc = -1;
            break;
        }
        VLIBC_SECTION_EDIT &e = edits.p[edits.n];
        e.szSection = pShare->szName;
        e.pHash = VLIBCSzHashAlloc(0);
        if (nullptr == e.pHash) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            rc = -1;
            break;
        }
        ++edits.n;
        bool exists = false;
        if (0 != share_snapshot_pairs(&snap, pShare->szName, &e.pHash, &exists) ||
            0 != share_section(pShare, &e.pHash)) {
            VLIBCSzHashFree(e.pHash);
            --edits.n;
            rc = -1;
            break;
        }
        e.addMissing = exists ? 0 : 1;
    }
    if (0 == edits.n) {
        return rc;
    }
    // The refusal's error record outlives the write of the shares before it.
    const int32_t code = VLIBCErrGet();
    const char *codeFile = VLIBCErrGetFile();
    const int32_t codeLine = VLIBCErrGetLine();
    if (VLIBCFileEditSections(VEXO_SHARE_CONF, edits.p, edits.n, SHARE_LINE_FORMAT) < 0) {
        VLOG_LIBERR("save %d shares to %s fail", edits.n, VEXO_SHARE_CONF);
        return -1;
    }
    for (int i = 0; i < edits.n; ++i) {
        if (1 != edits.p[i].done) {
            // The share file changed its mind about this share (a header
            // the name list and the section match disagree on).
            VLOG(LOG_ERR, "save share [%s] to %s fail", edits.p[i].szSection, VEXO_SHARE_CONF);
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (nullptr != pnSaved) {
        *pnSaved = edits.n;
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
