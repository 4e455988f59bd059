// Saving a share: read its section, change path, flags and the parameters
// the flags stand for, write the section back under the SMB lock. The other
// parameters of the share are kept, so settings made by other tools survive.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "vexo_share.h"
#include "vlibc_file.h"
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
struct ListGuard {
    VLIBC_SZLIST *p = nullptr;
    ~ListGuard() { VLIBCSzListFree(p); }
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

}  // namespace

int VEXOShareSet(const VEXO_SHARE *pShare) {
    if (nullptr == pShare || nullptr == memchr(pShare->szName, '\0', sizeof pShare->szName) ||
        nullptr == memchr(pShare->szPath, '\0', sizeof pShare->szPath) || !name_ok(pShare->szName) ||
        nullptr != strpbrk(pShare->szPath, "\r\n")) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    SmbLock lock;
    if (0 != VLIBCFileLock(VLIBC_LOCK_SMB | VLIBC_LOCK_EX_NB, kLockWaitSeconds)) {
        VLOG_LIBERR("VLIBCFileLock(lock_smb) fail");
        return -1;
    }
    lock.held = true;

    ListGuard names;
    HashGuard hash;
    names.p = VLIBCSzListAlloc(0);
    hash.p = VLIBCSzHashAlloc(0);
    if (nullptr == names.p || nullptr == hash.p) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (VEXOShareEnum(&names.p) < 0) {
        return -1;
    }
    bool exists = VLIBCSzListFind(names.p, pShare->szName) >= 0;
    if (exists && VLIBCFileGetSection(VEXO_SHARE_CONF, pShare->szName, &hash.p) < 0) {
        return -1;
    }

    char szFlags[16];
    (void)snprintf(szFlags, sizeof szFlags, "0x%08" PRIX32, pShare->flags);
    bool blRecycle = 0 != (pShare->flags & VEXO_SHARE_FLAG_RECYCLE_BIN);
    char szVfs[1024];
    if (vfs_objects_with(VLIBCSzHashGetValue(hash.p, VEXO_SHARE_KEY_VFS), blRecycle, szVfs, sizeof szVfs) < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if ('\0' != pShare->szPath[0] && VLIBCSzHashSetValue(&hash.p, VEXO_SHARE_KEY_PATH, pShare->szPath) < 0) {
        return -1;
    }
    if (VLIBCSzHashSetValue(&hash.p, VEXO_SHARE_KEY_FLAGS, szFlags) < 0) {
        return -1;
    }
    if ('\0' != szVfs[0]) {
        if (VLIBCSzHashSetValue(&hash.p, VEXO_SHARE_KEY_VFS, szVfs) < 0) {
            return -1;
        }
    } else {
        VLIBCSzHashRemoveKey(hash.p, VEXO_SHARE_KEY_VFS);
    }
    // The module's own default keeps deleted files in a hidden ".recycle";
    // the appliance's file browser shows them under "#recycle".
    if (blRecycle && nullptr == VLIBCSzHashGetValue(hash.p, VEXO_SHARE_KEY_RECYCLE_REPO) &&
        VLIBCSzHashSetValue(&hash.p, VEXO_SHARE_KEY_RECYCLE_REPO, VEXO_SHARE_RECYCLE_REPO) < 0) {
        return -1;
    }

    int rc = exists ? VLIBCFileSetSection(VEXO_SHARE_CONF, pShare->szName, nullptr, hash.p, SHARE_LINE_FORMAT)
                    : VLIBCFileAddSection(VEXO_SHARE_CONF, pShare->szName, hash.p, SHARE_LINE_FORMAT);
    if (1 != rc) {
        VLOG_LIBERR("save share [%s] to %s fail", pShare->szName, VEXO_SHARE_CONF);
        if (0 == rc) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        }
        return -1;
    }
    return 0;
}
