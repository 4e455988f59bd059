// The one I/O layer: the all-or-nothing rewrite of a file, whole transfers
// on descriptors, little-endian words of stored records, and opening what a
// privileged process writes or reads without following links planted by
// another user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

// Writes the new content of szTarget through `writer` into a temporary file
// "<target>.XXXXXX" beside it (created exclusively, never through a link,
// with mode 0600 or the final mode where that is stricter), then flushes
// it, gives it its owner, group and mode, syncs and closes it, renames it
// over the target and syncs the directory. Work files that earlier rewrites
// of the same target left when they were killed (this user's, regular, one
// name, no more open than 0600, no live writer) are removed first.
//
// In a directory that users other than root and this process's user can
// write, an existing target must be a regular file of this process's user
// with one name, and the file pFrom describes: a link, a second name or
// another user's file planted there is refused (0x0900) before anything is
// written. A pFrom with a link count of 0 describes no file that was read
// (the caller's own content for a new file): whatever is at the name is
// then simply replaced by the rename.
//
// Owner, group and mode come from pFrom, the status of the descriptor the
// old content was read from, so they belong to the file actually read and
// not to whatever the name points at by now. Without pFrom they come from
// the target when it is a regular file (its link is not followed); a new
// file gets the default mode of a new file (0666 less the umask) and the
// process's owner.
//
// `writer` returns 0 when it wrote everything, -1 on failure (having set the
// last-error record, which is then left in place). A write error seen on the
// stream counts as a failure even when writer returned 0.
//
// Returns 0, or -1 with: 0x0D00 for a null or empty target or no writer,
// 0x0900 when the temporary file cannot be created, 0x0B00 when writing,
// flushing, syncing, chown/chmod or closing fails, 0x2800 when the rename
// fails, or the writer's own code. On every failure the temporary file is
// removed and the target is byte for byte unchanged.
int VLIBCFileRewrite(const char *szTarget, const struct stat *pFrom, int (*writer)(FILE *out, void *ctx), void *ctx);

// Syncs the directory that holds szPath, so that a rename into it is
// durable. Best effort, as it runs once the file itself is in place: a
// directory that cannot be opened or synced is passed over.
void VLIBCFileSyncParentDir(const char *szPath);

// Reads cb bytes into buf, going on after short reads and EINTR. Returns
// the count read, which is less than cb only at the end of the file; -1
// (errno set) when a read fails, even after part of the data arrived: a
// transfer is whole or it failed.
ssize_t VLIBCReadFull(int fd, void *buf, size_t cb);

// Writes cb bytes from buf, going on after short writes and EINTR. Returns
// 0, or -1 (errno set; ENOSPC when the descriptor accepts no more bytes)
// when the whole buffer could not be written.
int VLIBCWriteAll(int fd, const void *buf, size_t cb);

// Little-endian 32-bit words of stored records, byte by byte so that the
// layout does not depend on the host.
inline uint32_t VLIBCGetLE32(const void *p) {
    const auto *b = static_cast<const unsigned char *>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

inline void VLIBCPutLE32(void *p, uint32_t v) {
    auto *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}

// What VLIBCFileOpenChecked accepts besides the kind of file.
enum : int {
    VLIBC_OPEN_SINGLE_LINK = 1,  // a regular file must have exactly one name (no planted hard link)
    VLIBC_OPEN_OWNED = 2,        // the file must belong to the process's effective user
};

// Opens szPath (relative to dirFd, AT_FDCWD for the working directory)
// with flags plus O_NOFOLLOW and O_CLOEXEC, checks on the descriptor that
// it is of the kind wanted (S_IFREG, S_IFDIR, S_IFCHR, ...; 0 for any) and
// meets `checks`, and hands the descriptor back. The open itself never
// blocks (a FIFO or a device without a peer cannot stall the caller);
// O_NONBLOCK stays set only when flags asked for it. O_TRUNC is applied
// after the checks, so a file that is refused is never cut. Only the last
// component is protected from links: the directories on the way must be
// trusted or held open by the caller (dirFd).
//
// *pSt (when given) gets the status of what was opened. Returns the
// descriptor; -1 with errno and the last-error record set: 0x0900 when the
// open fails (ELOOP for a symbolic link), 0x2700 when the status cannot be
// taken, 0xA000 for the wrong kind (errno EISDIR, ENOTDIR or EINVAL), a
// second name (EMLINK) or another owner (EPERM).
int VLIBCFileOpenChecked(int dirFd, const char *szPath, int flags, mode_t mode, mode_t kind, int checks,
                         struct stat *pSt);

// Creates the directory szName in dirFd exclusively (mode less the umask)
// and opens it, checked to be the directory this process just made and
// owns. Returns its descriptor; -1 with errno and the last-error record:
// 0x0900 when it cannot be made (EEXIST when the name is taken, by
// anything) or opened, 0xA000 when what was opened is not ours.
int VLIBCDirMake(int dirFd, const char *szName, mode_t mode);

// Removes szName in dirFd and, when it is a directory, everything below it,
// without following any symbolic link (a link is removed, never what it
// points to) and without leaving the tree through a mount point. A missing
// name is not an error. Returns 0; -1 with errno and 0x0900 (a directory
// that cannot be opened), 0x4000 (nested deeper than 256 levels) or 0xD900
// (something could not be removed); what could be removed is removed.
int VLIBCFileRemoveTree(int dirFd, const char *szName);

// Makes sure szPath, a fixed name in a directory other users may write
// (such as /tmp), is a directory of this process's effective user and not a
// link. Another user's entry (directory, file, anything) or any link found
// there is renamed aside to "<path>.aside.<pid>.<n>", which is logged, and
// the directory is made (0700, then given mode). Returns 0; -1 with errno
// and 0xD900 (what was there cannot be set aside), 0x2700, or 0x0900 (our
// own non-directory is in the way: ENOTDIR; or the directory cannot be
// made).
int VLIBCDirClaim(const char *szPath, mode_t mode);

// VLIBCDirClaim for the name szName (one component) in the directory held
// by dirFd, handing back the directory: the entry is judged without
// following a link, another user's entry or any link is set aside in
// dirFd, and the directory that is used is opened and checked to be ours.
// Returns its descriptor; -1 with errno and the last-error record as for
// VLIBCDirClaim (0x0D00, EINVAL, for a name that is empty or holds '/').
int VLIBCDirClaimAt(int dirFd, const char *szName, mode_t mode);
