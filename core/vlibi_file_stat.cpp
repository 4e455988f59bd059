// The appliance kernel answers the extended status through its own calls;
// a standard kernel has the same information in stat(2), and statx(2) adds
// the creation time where the file system keeps one.
#include "vlibi_file_stat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "vlibc_log.h"

// Fills *pSt from fstatat on dirfd and path with atFlags. On failure it logs, records the read
// error and restores errno, which logging may have changed, then returns -1. On success the record
// is zeroed first, so uncopied fields such as the creation time read as 0, and each stat field is
// cast into the record's fixed-width type. With VEXOST_IS_EXTENDED, a second statx call asks only
// for the birth time. If that call fails or its mask lacks STATX_BTIME, the creation time stays 0
// and 0 is still returned.
int VLIBIFileStatFill(int dirfd, const char *path, int atFlags, int flags, VLIBC_FILE_STAT *pSt) {
    struct stat st;
    if (0 != fstatat(dirfd, path, &st, atFlags)) {
        int saved = errno;
        VLOG(LOG_ERR, "stat [%s] failed, errno = %d, %s", path, saved, strerror(saved));
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        errno = saved;
        return -1;
    }
    memset(pSt, 0, sizeof *pSt);
    pSt->dev = static_cast<uint64_t>(st.st_dev);
    pSt->ino = static_cast<uint64_t>(st.st_ino);
    pSt->mode = static_cast<uint32_t>(st.st_mode);
    pSt->nlink = static_cast<uint32_t>(st.st_nlink);
    pSt->uid = static_cast<uint32_t>(st.st_uid);
    pSt->gid = static_cast<uint32_t>(st.st_gid);
    pSt->rdev = static_cast<uint64_t>(st.st_rdev);
    pSt->size = static_cast<int64_t>(st.st_size);
    pSt->blocks = static_cast<int64_t>(st.st_blocks);
    pSt->atimeSec = static_cast<int64_t>(st.st_atim.tv_sec);
    pSt->atimeNsec = static_cast<uint32_t>(st.st_atim.tv_nsec);
    pSt->mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
    pSt->mtimeNsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    pSt->ctimeSec = static_cast<int64_t>(st.st_ctim.tv_sec);
    pSt->ctimeNsec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
    if (0 != (flags & VEXOST_IS_EXTENDED)) {
        struct statx stx;
        if (0 == statx(dirfd, path, atFlags, STATX_BTIME, &stx) && 0 != (stx.stx_mask & STATX_BTIME)) {
            pSt->crtimeSec = static_cast<int64_t>(stx.stx_btime.tv_sec);
            pSt->crtimeNsec = stx.stx_btime.tv_nsec;
        }
    }
    return 0;
}
