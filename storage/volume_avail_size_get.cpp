// Free room of a volume as an unprivileged user sees it.
#include <sys/statvfs.h>

#include "storage.h"

uint64_t VEXOVolumeAvailSizeGet(const char *szPath) {
    if (nullptr == szPath) {
        return 0;
    }
    struct statvfs64 st;
    if (statvfs64(szPath, &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}
