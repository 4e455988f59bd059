// The volume and the share a path lies on, read from the path itself: a
// volume is always mounted at "/volume..." directly below the root, and a
// share is always a directory directly below its volume.
#include <cstdio>
#include <cstring>

#include "storage.h"
#include "vexo_share.h"
#include "vlibc_log.h"

int VEXOShareNamePathGet(const char *szPath, char *szShare, size_t cbShare, char *szVolume, size_t cbVolume) {
    if (nullptr == szPath || '/' != szPath[0]) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *volEnd = strchr(szPath + 1, '/');
    size_t cbVol = (nullptr != volEnd) ? static_cast<size_t>(volEnd - szPath) : strlen(szPath);
    char volume[VEXO_SHARE_VOLUME_SIZE];
    if (cbVol >= sizeof volume) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);  // no volume name is that long
        return -1;
    }
    memcpy(volume, szPath, cbVol);
    volume[cbVol] = '\0';
    if (STORAGE_VOLUME_OTHER == VEXOVolumePathParse(volume, nullptr)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *share = (nullptr != volEnd) ? volEnd + 1 : "";
    const char *shareEnd = strchr(share, '/');
    size_t cbName = (nullptr != shareEnd) ? static_cast<size_t>(shareEnd - share) : strlen(share);
    if (nullptr != szVolume && cbVol >= cbVolume) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (nullptr != szShare && cbName >= cbShare) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (nullptr != szVolume) {
        (void)snprintf(szVolume, cbVolume, "%s", volume);
    }
    if (nullptr != szShare) {
        memcpy(szShare, share, cbName);
        szShare[cbName] = '\0';
    }
    return 0;
}
