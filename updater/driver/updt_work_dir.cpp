/*
 * Makes a private work directory in a volume, named from a prefix, this process's id and an
 * attempt number, trying the next number only while the name already exists. Removes it by
 * emptying it through the descriptor that making it returned, then removing its name.
 */
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "updt_format.h"
#include "updt_work_dir.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : int {
    WORK_DIR_ATTEMPTS = 20,
};

}  // namespace

int UPDTWorkDirMake(int fdVol, const char *szPrefix, char *szName, size_t cbName, const char *szVolume) {
    for (int attempt = 0; attempt < WORK_DIR_ATTEMPTS; ++attempt) {
        // For prefix upd and pid 412 the attempts run upd.412.0, upd.412.1 and so on; a name too
        // long for cbName stops the search.
        if (UPDTFormat(szName, cbName, "%s.%d.%d", szPrefix, static_cast<int>(getpid()), attempt) != 0) {
            break;
        }
        int fd = VLIBCDirMake(fdVol, szName, 0700);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
        // A name taken, by anyone: take another.
    }
    VLOG(LOG_ERR, "fail to make a work directory in %s [%m]", szVolume);
    return -1;
}

void UPDTWorkDirRemove(int fdVol, int fdWork, const char *szName) {
    // fdopendir and closedir get a duplicate, so the caller's fdWork stays open; release hands the
    // duplicate over to the DIR.
    VLIBCFdGuard list(fcntl(fdWork, F_DUPFD_CLOEXEC, 0));
    DIR *dir = list.fd >= 0 ? fdopendir(list.fd) : nullptr;
    if (dir != nullptr) {
        list.release();
        while (struct dirent *ent = readdir(dir)) {
            if (strcmp(ent->d_name, ".") != 0 && strcmp(ent->d_name, "..") != 0) {
                VLIBCFileRemoveTree(fdWork, ent->d_name);
            }
        }
        closedir(dir);
    }
    unlinkat(fdVol, szName, AT_REMOVEDIR);
}
