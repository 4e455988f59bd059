// Volume path kinds.
#include <cstring>

#include "storage.h"

// Sorts a path into a volume kind by what follows "/volume". USB, SATA and X are decided by the
// first characters alone, so "/volumeUSB2" and "/volumeXyz" both match. Otherwise a run of decimal
// digits that ends the path or is followed by '/' gives an internal volume, and its number goes to
// *pNumber when that pointer is not null: "/volume12/share" gives 12. A null path, another prefix,
// no digits or a value above INT32_MAX gives STORAGE_VOLUME_OTHER.
STORAGE_VOLUME_KIND VEXOVolumePathParse(const char *szPath, int32_t *pNumber) {
    static const char kPrefix[] = "/volume";
    if (nullptr == szPath || strncmp(szPath, kPrefix, sizeof(kPrefix) - 1) != 0) {
        return STORAGE_VOLUME_OTHER;
    }
    const char *p = szPath + sizeof(kPrefix) - 1;
    if (strncmp(p, "USB", 3) == 0) {
        return STORAGE_VOLUME_USB;
    }
    if (strncmp(p, "SATA", 4) == 0) {
        return STORAGE_VOLUME_SATA;
    }
    if (*p == 'X') {
        return STORAGE_VOLUME_X;
    }
    int64_t number = 0;
    const char *digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + (*p - '0');
        if (number > INT32_MAX) {
            return STORAGE_VOLUME_OTHER;
        }
    }
    // "/volume1" or a path inside it ("/volume1/..."); "/volume1a" is not.
    if (p == digits || (*p != '\0' && *p != '/')) {
        return STORAGE_VOLUME_OTHER;
    }
    if (nullptr != pNumber) {
        *pNumber = static_cast<int32_t>(number);
    }
    return STORAGE_VOLUME_INTERNAL;
}
