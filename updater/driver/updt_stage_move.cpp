// Moving the package's archives onto the volume.
//
// Method: the package directory is its owner's, who may swap any name in
// it at any moment (a link for a file, a link for the whole directory).
// Everything is done relative to the package directory opened once and to
// descriptors of what was opened and checked there. A move within the
// volume's file system is a rename, after which the staged name must hold
// the very file that was checked, or the move is undone as failed. A move
// from another file system is a copy: each file is opened without
// following a link and checked (a regular file with one name, so a second
// name of a root-only file is never copied out), read up to the size it
// had when opened (a file that keeps growing cannot make the copy endless),
// and written into a directory of ours (0700) in the volume; the copy is
// synced, file by file and directory by directory, before one rename puts
// it in place, and the source goes only after that, so a failure at any
// point leaves the source whole and nothing under the staged name.
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_format.h"
#include "updt_stage_move.h"
#include "updt_work_dir.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : int {
    COPY_CHUNK = 65536,
    COPY_MAX_DEPTH = 32,        // directory levels below the moved one
    COPY_MAX_ENTRIES = 100000,  // names in a moved tree
    PLACE_ATTEMPTS = 3,
};

enum : mode_t { STAGED_MODE_MASK = 0755 };  // nothing staged is writable by others, nothing set-id

// One copy of a tree: what it has walked so far.
struct COPY_WALK {
    int entries;
};

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Renames from (in fromDir) to `to` (in toDir) without replacing anything
// that is planted at `to` meanwhile: what is found there is removed, never
// followed, and the rename tried again. Returns 0, or -1 (errno set).
int place(int fromDir, const char *from, int toDir, const char *to) {
    for (int attempt = 0; attempt < PLACE_ATTEMPTS; ++attempt) {
        int rc = renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system without the flag: a plain rename replaces a
            // link or a file itself and refuses a directory in the way.
            rc = renameat(fromDir, from, toDir, to);
        }
        if (rc == 0) {
            return 0;
        }
        if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR && errno != ENOTDIR) {
            return -1;
        }
        if (UPDTStageRemove(toDir, to) != 0) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Copies the checked file open at fdSrc (status *pSt) to the new file
// szName in fdDstDir. Returns 0, or -1 (errno set).
int copy_content(int fdSrc, const struct stat *pSt, int fdDstDir, const char *szName) {
    VLIBCFdGuard dst(openat(fdDstDir, szName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (dst.fd < 0) {
        return -1;
    }
    static char buf[COPY_CHUNK];
    off_t left = pSt->st_size;
    while (left > 0) {
        size_t want = left < static_cast<off_t>(sizeof(buf)) ? static_cast<size_t>(left) : sizeof(buf);
        ssize_t n = VLIBCReadFull(fdSrc, buf, want);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;  // cut short meanwhile: what is there is copied
        }
        if (VLIBCWriteAll(dst.fd, buf, static_cast<size_t>(n)) != 0) {
            return -1;
        }
        left -= n;
    }
    const struct timespec times[2] = {pSt->st_atim, pSt->st_mtim};
    if (fchmod(dst.fd, pSt->st_mode & STAGED_MODE_MASK) != 0 || futimens(dst.fd, times) != 0 || fsync(dst.fd) != 0) {
        return -1;
    }
    return 0;
}

int copy_dir(int fdSrcDir, const char *szName, int fdDstDir, int depth, COPY_WALK *pWalk, struct stat *pSt);

// Copies the entries listed by dir (of the directory open at fdSrc) into
// fdDst.
int copy_listed(DIR *dir, int fdSrc, int fdDst, int depth, COPY_WALK *pWalk) {
    errno = 0;
    while (struct dirent *ent = readdir(dir)) {
        const char *szName = ent->d_name;
        if (strcmp(szName, ".") == 0 || strcmp(szName, "..") == 0) {
            continue;
        }
        if (++pWalk->entries > COPY_MAX_ENTRIES) {
            VLOG(LOG_ERR, "more than %d names to copy", (int)COPY_MAX_ENTRIES);
            errno = E2BIG;
            return -1;
        }
        struct stat st;
        if (fstatat(fdSrc, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return -1;
        }
        int rc;
        if (S_ISDIR(st.st_mode)) {
            rc = copy_dir(fdSrc, szName, fdDst, depth + 1, pWalk, &st);
        } else if (S_ISREG(st.st_mode)) {
            VLIBCFdGuard src(VLIBCFileOpenChecked(fdSrc, szName, O_RDONLY, 0, S_IFREG, VLIBC_OPEN_SINGLE_LINK, &st));
            rc = src.fd < 0 ? -1 : copy_content(src.fd, &st, fdDst, szName);
        } else if (S_ISLNK(st.st_mode)) {
            // A link stays a link, as a rename would have kept it.
            char szLink[PATH_MAX];
            ssize_t n = readlinkat(fdSrc, szName, szLink, sizeof(szLink) - 1);
            rc = -1;
            if (n >= 0) {
                szLink[n] = '\0';
                rc = symlinkat(szLink, fdDst, szName);
            }
        } else {
            errno = EINVAL;
            rc = -1;
        }
        if (rc != 0) {
            VLOG(LOG_ERR, "fail to copy %s [%m]", szName);
            return -1;
        }
        errno = 0;
    }
    return errno == 0 ? 0 : -1;
}

// Copies the entries of the directory open at fdSrc into fdDst.
int copy_entries(int fdSrc, int fdDst, int depth, COPY_WALK *pWalk) {
    VLIBCFdGuard list(fcntl(fdSrc, F_DUPFD_CLOEXEC, 0));
    DIR *dir = list.fd >= 0 ? fdopendir(list.fd) : nullptr;
    if (dir == nullptr) {
        return -1;
    }
    list.release();
    int rc = copy_listed(dir, fdSrc, fdDst, depth, pWalk);
    {
        VLIBCErrKeep keep;
        closedir(dir);
    }
    return rc;
}

// Copies the directory szName of fdSrcDir, and everything below it, to the
// new directory szName in fdDstDir. *pSt gets the status of the directory
// copied.
int copy_dir(int fdSrcDir, const char *szName, int fdDstDir, int depth, COPY_WALK *pWalk, struct stat *pSt) {
    if (depth > COPY_MAX_DEPTH) {
        VLOG(LOG_ERR, "more than %d directory levels to copy", (int)COPY_MAX_DEPTH);
        errno = ELOOP;
        return -1;
    }
    VLIBCFdGuard src(VLIBCFileOpenChecked(fdSrcDir, szName, O_RDONLY | O_DIRECTORY, 0, S_IFDIR, 0, pSt));
    if (src.fd < 0) {
        return -1;
    }
    VLIBCFdGuard dst(VLIBCDirMake(fdDstDir, szName, 0700));
    if (dst.fd < 0 || copy_entries(src.fd, dst.fd, depth, pWalk) != 0) {
        return -1;
    }
    const struct timespec times[2] = {pSt->st_atim, pSt->st_mtim};
    if (fchmod(dst.fd, pSt->st_mode & STAGED_MODE_MASK) != 0 || futimens(dst.fd, times) != 0 || fsync(dst.fd) != 0) {
        return -1;
    }
    return 0;
}

// Copies szName of fdPkg into the work directory fdWork under the same
// name. *pSt gets the status of what was copied. Returns 0 or -1.
int copy_into(int fdPkg, const char *szName, mode_t kind, int fdWork, struct stat *pSt) {
    if (kind == S_IFDIR) {
        COPY_WALK walk = {0};
        return copy_dir(fdPkg, szName, fdWork, 0, &walk, pSt);
    }
    VLIBCFdGuard src(VLIBCFileOpenChecked(fdPkg, szName, O_RDONLY, 0, S_IFREG, VLIBC_OPEN_SINGLE_LINK, pSt));
    return src.fd < 0 ? -1 : copy_content(src.fd, pSt, fdWork, szName);
}

// The copy from another file system. Returns 0 or -1 (logged).
int copy_to_volume(int fdPkg, const char *szName, mode_t kind, int fdVol, const char *szTarget, const char *szVolume) {
    char szWork[UPDT_PATH_SIZE];
    VLIBCFdGuard work(UPDTWorkDirMake(fdVol, ".VexoStaging", szWork, sizeof(szWork), szVolume));
    if (work.fd < 0) {
        return -1;
    }
    struct stat st;
    if (copy_into(fdPkg, szName, kind, work.fd, &st) != 0 || fsync(work.fd) != 0) {
        VLOG(LOG_ERR, "fail to copy %s to %s [%m]", szName, szVolume);
        UPDTWorkDirRemove(fdVol, work.fd, szWork);
        return -1;
    }
    if (place(work.fd, szName, fdVol, szTarget) != 0 || fsync(fdVol) != 0) {
        VLOG(LOG_ERR, "fail to move %s to %s/%s [%m]", szName, szVolume, szTarget);
        UPDTStageRemove(fdVol, szTarget);
        UPDTWorkDirRemove(fdVol, work.fd, szWork);
        return -1;
    }
    UPDTWorkDirRemove(fdVol, work.fd, szWork);
    // The staged copy is durable: now the source goes, as a move takes it,
    // but only when the name still holds what was copied.
    struct stat now;
    if (fstatat(fdPkg, szName, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, now)) {
        VLOG(LOG_ERR, "%s changed while it was copied; left in place", szName);
    } else if (UPDTStageRemove(fdPkg, szName) != 0) {
        VLOG(LOG_ERR, "fail to remove %s after the copy [%m]", szName);
    }
    return 0;
}

}  // namespace

int UPDTStageRemove(int dirFd, const char *szName) {
    struct stat st;
    if (fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (S_ISDIR(st.st_mode)) {
        return VLIBCFileRemoveTree(dirFd, szName);
    }
    return unlinkat(dirFd, szName, 0) == 0 || errno == ENOENT ? 0 : -1;
}

int UPDTStageMove(int fdPkg, const char *szName, mode_t kind, int fdVol, const char *szTarget, const char *szVolume) {
    // What the rename is to move: checked first, without following a link.
    struct stat st;
    if (fstatat(fdPkg, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        VLOG(LOG_ERR, "fail to stat %s [%m]", szName);
        return -1;
    }
    if ((st.st_mode & S_IFMT) != kind || (kind == S_IFREG && st.st_nlink != 1)) {
        VLOG(LOG_ERR, "%s is not a %s with one name", szName, kind == S_IFDIR ? "directory" : "file");
        return -1;
    }
    if (place(fdPkg, szName, fdVol, szTarget) != 0) {
        if (errno != EXDEV) {
            VLOG(LOG_ERR, "fail to move %s to %s/%s [%m]", szName, szVolume, szTarget);
            return -1;
        }
        return copy_to_volume(fdPkg, szName, kind, fdVol, szTarget, szVolume);
    }
    struct stat now;
    if (fstatat(fdVol, szTarget, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, now)) {
        // Swapped between the check and the rename: what was moved is not
        // what was checked.
        VLOG(LOG_ERR, "%s was replaced while it was moved", szName);
        UPDTStageRemove(fdVol, szTarget);
        return -1;
    }
    if (fsync(fdVol) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", szVolume);
        return -1;
    }
    return 0;
}
