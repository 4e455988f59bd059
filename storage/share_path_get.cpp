// The path of one share.
#include <cstdio>
#include <cstring>
#include <memory>

#include "vexo_share.h"
#include "vlibc_log.h"

int VEXOSharePathGet(const char *szName, char *szPath, size_t cbPath) {
    if (nullptr == szName || nullptr == szPath || 0 == cbPath) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The record is too large for the stack of a small thread.
    std::unique_ptr<VEXO_SHARE> share(new (std::nothrow) VEXO_SHARE);
    if (!share) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (0 != VEXOShareGet(szName, share.get())) {
        return -1;
    }
    if ('\0' == share->szPath[0]) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return -1;
    }
    if (strlen(share->szPath) >= cbPath) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    (void)snprintf(szPath, cbPath, "%s", share->szPath);
    return 0;
}
