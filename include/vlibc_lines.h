// Line-oriented edits of plain text files (crontab-like files, host lists,
// init scripts) and the small file-system helpers that go with them.
//
// Every routine that changes a file rewrites it through a temporary file in
// the same directory that is synced, given the owner and mode of the target
// and renamed over it; on failure the target is left byte for byte as it was
// and the temporary file is gone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

struct VLIBC_SZLIST;
struct VLIBC_SZHASH;

// Line match flags (one int; negative values are invalid).
enum : int {
    VLIBC_LINE_MATCH_LAST = 0x1,        // several lines match: the last one counts
    VLIBC_LINE_MATCH_HEAD = 0x2,        // the pattern must stand at the start of the line
    VLIBC_LINE_MATCH_TAIL = 0x4,        // ... at the end (a trailing newline is ignored)
    VLIBC_ENUM_DIR = 0x40,              // VLIBCFileEnumDir: list directories
    VLIBC_ENUM_REGULAR = 0x80,          // VLIBCFileEnumDir: list regular files
    VLIBC_LINE_INSERT_AFTER = 0x200,    // VLIBCFileAddLine: insert after the matching line
    VLIBC_LINE_MATCH_CASELESS = 0x400,  // compare upper-cased (UTF-8) copies
};

// Size of the line buffer of VLIBCFileReadLines: pieces of at most 1023
// characters become one item each.
enum : uint32_t { VLIBC_READ_LINE_BUF = 1024 };

// Matches one line against a pattern. Comment lines (first character '#' or
// ';') never match. Without HEAD/TAIL the pattern may stand anywhere.
// Returns 1 when the line matches, else 0; 0 with 0x0D00 for a null argument
// or negative flags, 0 with 0x0200 when scratch memory fails.
int VLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);

// VLIBCFileLineMatch on the line [pLine, pEnd) of a text loaded whole
// (pEnd at its newline or the end of the text): the byte at pEnd is
// replaced by a terminator for the match and put back. Returns as
// VLIBCFileLineMatch.
int VLIBCFileLineMatchRange(char *pLine, char *pEnd, const char *szPattern, int flags);

// Finds the first (LAST: the last) line of szFile matching szPattern and
// copies it without its newline into szBuf (cbBuf bytes) when it fits.
// Returns strlen(line) + 1 of the matching line; 0 with 0x2000 when no line
// matches; -1 with 0x0D00 (null argument, cbBuf <= 0, negative flags), 0x0900
// (cannot open), 0x0100 (the line does not fit into szBuf).
int VLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags);

// Inserts szLine (written as "%s\n") into szFile: before the matching line
// (INSERT_AFTER: after it); with no pattern as the first line, or with
// INSERT_AFTER appended directly at the end without a rewrite. A missing
// file is created holding just the new line.
// Returns 1 when inserted; 0 with 0x2000 when the pattern matched no line
// (file unchanged); -1 with 0x0D00, 0x0900 (create/open, a directory), 0x0A00
// (read), 0x0B00 (write), 0x2700 (status), 0x2800 (rename).
int VLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags);

// Replaces the first (LAST: the last) line matching szPattern by szLine
// (written as "%s\n"), or deletes it when szLine is null. A missing file is
// created holding the new line (empty when szLine is null).
// Returns 1 when replaced or deleted; 0 with 0x2000 when no line matches
// (file unchanged); -1 with the codes of VLIBCFileAddLine.
int VLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szLine, int flags);

// Appends every line of szFile to *ppList, newline included; a line longer
// than 1023 characters becomes several items. *ppList may move.
// Returns 0; -1 with 0x0D00 (null argument), 0x0900 (cannot open), the code of
// a failed append, or 0x0A00 for a read error.
int VLIBCFileReadLines(const char *szFile, VLIBC_SZLIST **ppList);

// Stores every key=value line of szFile (lines starting with ';' or '#' and
// lines without a key are skipped) into *ppHash, later lines overwriting
// earlier ones. *ppHash may move.
// Returns the hash's record count; -1 with 0x0D00, 0x0900, or the code of a
// failed store.
int VLIBCFileGetPair(const char *szFile, VLIBC_SZHASH **ppHash);

// Appends the names of the entries of szDir (not "." and "..") to *ppList:
// directories with ENUM_DIR, regular files with ENUM_REGULAR, both when
// neither is given; with a pattern only names matching it under the same
// flags (VLIBCFileLineMatch). Entries whose status cannot be read are
// skipped. *ppList may move.
// Returns the number of items in the list afterwards; -1 with 0x0D00 (null
// argument, negative flags), 0x0900 (cannot open the directory), or the code
// of a failed append.
int VLIBCFileEnumDir(const char *szDir, const char *szPattern, VLIBC_SZLIST **ppList, int flags);

// 1 when szPath is an existing directory (links followed), else 0.
int VLIBCFileCheckDir(const char *szPath);
// 1 when szPath is an existing regular file (links followed), else 0.
int VLIBCFileIsRegular(const char *szPath);

// Makes sure szPath is a regular file: an existing one is left untouched
// (its times included), otherwise an empty file is created.
// Returns 0; -1 with 0x0D00 for a null path, -1 (logged) when creation fails.
int VLIBCFileTouch(const char *szPath);

// Creates a unique file from szTemplate (ending in "XXXXXX", modified in
// place) and returns a writable stream on it (close-on-exec); null with
// 0x0D00 (null template) or 0x0900 (creation fails; a file that was created
// is removed again).
FILE *VLIBCFileTempfileOpen(char *szTemplate);

// remove(3), rename(2) and unlink(2): the system library's results unchanged.
int VLIBCFileRemove(const char *szPath);
int VLIBCFileRename(const char *szOld, const char *szNew);
int VLIBCFileUnlink(const char *szPath);

// Extended status flags. EXTENDED also reports the creation time when the
// kernel knows it. CASELESS asks the appliance kernel for a caseless lookup;
// a standard kernel looks names up exactly.
enum : int32_t {
    VEXOST_IS_EXTENDED = 0x10000000,
    VEXOST_IS_CASELESS = 0x20000000,
};

// Extended status record: same bytes on the 32-bit appliance and on 64-bit
// hosts (104 bytes).
struct VLIBC_FILE_STAT {
    uint64_t dev;
    uint64_t ino;
    uint32_t mode;
    uint32_t nlink;
    uint32_t uid;
    uint32_t gid;
    uint64_t rdev;
    int64_t size;
    int64_t blocks;  // 512-byte units
    int64_t atimeSec;
    int64_t mtimeSec;
    int64_t ctimeSec;
    int64_t crtimeSec;  // creation time, 0 when unknown or not EXTENDED
    uint32_t atimeNsec;
    uint32_t mtimeNsec;
    uint32_t ctimeNsec;
    uint32_t crtimeNsec;
};
static_assert(sizeof(VLIBC_FILE_STAT) == 104, "extended status record must be 104 bytes");

// Status of szFilePath, following a final symbolic link (VLIBCFileStat) or
// not (VLIBCFileLStat), or of an open descriptor (VLIBCFileFStat).
// Returns 0 with *pSt filled; -1 with 0x0D00 (logged) for a null path, a
// null record, fd < 0, or CASELESS given to LStat/FStat; -1 with 0x0A00 when
// the status call fails (errno kept).
int VLIBCFileStat(const char *szFilePath, int flags, VLIBC_FILE_STAT *pSt);
int VLIBCFileLStat(const char *szFilePath, int flags, VLIBC_FILE_STAT *pSt);
int VLIBCFileFStat(int fd, int flags, VLIBC_FILE_STAT *pSt);

// Sets access (times[0]) and modification (times[1]) times of szPath as
// utimensat(2) does (null times: now; UTIME_NOW / UTIME_OMIT honoured),
// falling back to the appliance's own call where the kernel lacks utimensat.
// Returns 0; -1 with 0x0D00 for a null path, 0xD900 for EPERM, EACCES or
// ENOSYS, 0x8100 for any other failure (logged).
int VLIBCFileUTime(const char *szPath, const struct timespec times[2]);
