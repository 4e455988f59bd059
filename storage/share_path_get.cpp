// The path of one share, from the share file or a snapshot of it.
#include <cstdio>
#include <cstring>
#include <memory>

#include "vexo_share.h"
#include "vlibc_log.h"

namespace {

// The path out of a share just read. Returns 0; -1 with 0x2000 for a share
// without one, 0x0100 when it does not fit.
int copy_path(const VEXO_SHARE *pShare, char *szPath, size_t cbPath) {
    if ('\0' == pShare->szPath[0]) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return -1;
    }
    if (strlen(pShare->szPath) >= cbPath) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    (void)snprintf(szPath, cbPath, "%s", pShare->szPath);
    return 0;
}

// The record is too large for the stack of a small thread.
std::unique_ptr<VEXO_SHARE> new_share(void) {
    std::unique_ptr<VEXO_SHARE> share(new (std::nothrow) VEXO_SHARE);
    if (!share) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
    }
    return share;
}

}  // namespace

int VEXOShareSnapshotPathGet(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szName, char *szPath, size_t cbPath) {
    if (nullptr == pSnap || nullptr == szName || nullptr == szPath || 0 == cbPath) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::unique_ptr<VEXO_SHARE> share = new_share();
    if (!share || 0 != VEXOShareSnapshotGet(pSnap, szName, share.get())) {
        return -1;
    }
    return copy_path(share.get(), szPath, cbPath);
}

int VEXOSharePathGet(const char *szName, char *szPath, size_t cbPath) {
    if (nullptr == szName || nullptr == szPath || 0 == cbPath) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::unique_ptr<VEXO_SHARE> share = new_share();
    if (!share || 0 != VEXOShareGet(szName, share.get())) {
        return -1;
    }
    return copy_path(share.get(), szPath, cbPath);
}
