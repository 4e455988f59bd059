/*
 * Lists the entries of a directory into a string list, keeping directories, regular files or both
 * and, when a pattern is given, only the names it matches. Each entry's status is taken through
 * its joined path, following links, so a link to a directory counts as a directory. The result is
 * the list's item count, which includes any items it held before.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_line_match.h"

namespace {

enum : int { ENTRY_PATH_SIZE = 4096 };

// Closes the listing on every return while keeping errno as the failing call left it.
struct dir_guard {
    DIR *d;
    ~dir_guard() {
        if (nullptr != d) {
            int saved = errno;
            closedir(d);
            errno = saved;
        }
    }
};

}  // namespace

int VLIBCFileEnumDir(const char *szDir, const char *szPattern, VLIBC_SZLIST **ppList, int flags) {
    VLIBC_CHECK_ARG(nullptr != szDir, 0, -1);
    VLIBC_CHECK_ARG(nullptr != ppList && nullptr != *ppList, 0, -1);
    VLIBC_CHECK_ARG(0 <= flags, flags, -1);

    // Neither kind flag set means both kinds are wanted, so flags 0 keeps directories and files
    // alike.
    bool wantDirs = 0 != (flags & VLIBC_ENUM_DIR) || 0 == (flags & (VLIBC_ENUM_DIR | VLIBC_ENUM_REGULAR));
    bool wantFiles = 0 != (flags & VLIBC_ENUM_REGULAR) || 0 == (flags & (VLIBC_ENUM_DIR | VLIBC_ENUM_REGULAR));

    // opendir uses O_CLOEXEC, so the listing never leaks into a child.
    dir_guard dir{opendir(szDir)};
    if (nullptr == dir.d) {
        VLOG(LOG_ERR, "opendir %s failed, errno = %d, %s", szDir, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    char path[ENTRY_PATH_SIZE];
    struct dirent *ent;
    while (nullptr != (ent = readdir(dir.d))) {
        const char *name = ent->d_name;
        if (0 == strcmp(name, ".") || 0 == strcmp(name, "..")) continue;
        int n = snprintf(path, sizeof path, "%s/%s", szDir, name);
        // An entry whose joined path would pass 4096 bytes is skipped silently.
        if (n < 0 || n >= static_cast<int>(sizeof path)) continue;  // no status for a cut path
        struct stat st;
        // An entry that vanished or cannot be stat'ed is skipped.
        if (0 != stat(path, &st)) continue;
        bool keep = (S_ISDIR(st.st_mode) && wantDirs) || (S_ISREG(st.st_mode) && wantFiles);
        if (!keep) continue;
        if (nullptr != szPattern) {
            // The whole flags value goes to the matcher; a negative result is taken as out of
            // memory.
            int m = VLIBILineMatch(name, szPattern, flags);
            if (m < 0) {
                VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
                return -1;
            }
            if (0 == m) continue;
        }
        // A failed push returns -1 with the names pushed so far left in the list.
        if (VLIBCSzListPush(ppList, name) < 0) return -1;
    }
    return (*ppList)->nItem;
}
