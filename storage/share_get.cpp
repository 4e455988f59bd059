// One share's path and flags, read from its section of the share file (or
// of a snapshot of it).
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "share_snapshot.h"
#include "vexo_share.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// Parses the flags word ("0x00000100", or any C integer form up to 32 bits).
int parse_flags(const char *sz, uint32_t *pFlags) {
    if ('\0' == sz[0] || '-' == sz[0]) {
        return -1;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(sz, &end, 0);
    if (0 != errno || '\0' != *end || v > UINT32_MAX) {
        return -1;
    }
    *pFlags = static_cast<uint32_t>(v);
    return 0;
}

// The name checks come before any read, as they did when every look-up read
// the file itself.
int check_name(const char *szName, const VEXO_SHARE *pShare) {
    if (nullptr == szName || '\0' == szName[0] || nullptr == pShare) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (strlen(szName) >= sizeof pShare->szName) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}

}  // namespace

int VEXOShareSnapshotGet(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szName, VEXO_SHARE *pShare) {
    if (nullptr == pSnap || nullptr == pSnap->names.p) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 != check_name(szName, pShare)) {
        return -1;
    }
    VLIBCSzHashGuard hash(VLIBCSzHashAlloc(0));
    if (nullptr == hash.p) {
        return -1;
    }
    // A section without pairs reads like a missing one, so the list of
    // names tells whether the share exists.
    bool exists = false;
    if (0 != share_snapshot_pairs(pSnap, szName, &hash.p, &exists)) {
        return -1;
    }
    if (!exists) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return -1;
    }
    VEXO_SHARE share;
    memset(&share, 0, sizeof share);
    (void)snprintf(share.szName, sizeof share.szName, "%s", szName);
    const char *szPath = VLIBCSzHashGetValue(hash.p, VEXO_SHARE_KEY_PATH);
    if (nullptr != szPath) {
        if (strlen(szPath) >= sizeof share.szPath) {
            VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        (void)snprintf(share.szPath, sizeof share.szPath, "%s", szPath);
    }
    const char *szFlags = VLIBCSzHashGetValue(hash.p, VEXO_SHARE_KEY_FLAGS);
    if (nullptr != szFlags && 0 != parse_flags(szFlags, &share.flags)) {
        VLOG(LOG_ERR, "bad %s of share [%s]: [%s]", VEXO_SHARE_KEY_FLAGS, szName, szFlags);
        VLIBC_SET_ERR(VLIBC_ERR_MALFORMED);
        return -1;
    }
    *pShare = share;
    return 0;
}

int VEXOShareGet(const char *szName, VEXO_SHARE *pShare) {
    if (0 != check_name(szName, pShare)) {
        return -1;
    }
    VEXO_SHARE_SNAPSHOT snap;
    if (VEXOShareSnapshotLoad(&snap) < 0) {
        return -1;
    }
    return VEXOShareSnapshotGet(&snap, szName, pShare);
}
