// Whole-file reads for the writers that rebuild a file from its old content.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/stat.h>

// The content of a file, always followed by a terminator (p[n] is 0) so the
// last line can be cut in place like any other. Freed on every path.
struct VLIBC_FILE_TEXT {
    char *p = nullptr;
    size_t n = 0;
    VLIBC_FILE_TEXT() = default;
    VLIBC_FILE_TEXT(const VLIBC_FILE_TEXT &) = delete;
    VLIBC_FILE_TEXT &operator=(const VLIBC_FILE_TEXT &) = delete;
    ~VLIBC_FILE_TEXT();
    bool endsWithNewline() const { return 0 == n || '\n' == p[n - 1]; }
};

// Options of VLIBCFileTextLoad.
enum : unsigned {
    // Only a regular file is read, and szPath itself must be one: it is
    // opened without following a final link and without blocking on a
    // FIFO (VLIBCFileOpenChecked), so a name planted in a directory other
    // users can write neither redirects nor stalls the read.
    VLIBC_TEXT_REGULAR = 0x1,
};

// Reads szPath (close-on-exec, a directory refused with EISDIR) into *pText.
// flags holds the options above; *pSt (when given) gets the status of what
// was read, for a rewrite that keeps owner and mode.
// Returns 0; -1 with errno set (ENOENT for a missing file; with
// VLIBC_TEXT_REGULAR also ELOOP for a link, EINVAL for another kind of
// file) and the last-error record set to 0x0900 (cannot open), 0x0A00
// (read) or 0x0200 (memory).
int VLIBCFileTextLoad(const char *szPath, VLIBC_FILE_TEXT *pText, unsigned flags = 0, struct stat *pSt = nullptr);

// VLIBCFileGetKeyValue (vlibc_file.h) over len bytes of a file's content
// already in memory at buf (no terminator needed), for a caller that read
// the file once from a descriptor it checked. Returns as
// VLIBCFileGetKeyValue (never 0x0900).
int VLIBCTextGetKeyValue(const char *buf, size_t len, const char *szKey, char *szValue, size_t cbValue, int flags);
