// Logical lines of a section as the key edits and the key reader see them
// (flags of vlibc_section.h: VLIBC_KEYS_SAMBA or the plain rules).
#pragma once

#include <cstddef>
#include <string>

enum class VLIBILineKind {
    Header,     // a section header
    BodyBreak,  // begins with '[' but is no header: ends a body all the same
    Comment,
    Pair,   // holds '=' after a non-empty key
    Other,  // blank lines and text without '='
};

struct VLIBI_LOGICAL_LINE {
    const char *p;         // first byte
    const char *firstEnd;  // end of the first physical line (past its newline)
    const char *end;       // end of the last physical line it takes in
    VLIBILineKind kind;
};

// The logical line that starts at p (< end).
VLIBI_LOGICAL_LINE VLIBISectionNextLine(const char *p, const char *end, bool samba);

// The key of a name as the flags compare keys (Samba: no blanks, lower
// case; plain: trimmed).
std::string VLIBISectionNormKey(const char *p, size_t n, bool samba);

// The compared key of a Pair line.
std::string VLIBISectionLineKey(const VLIBI_LOGICAL_LINE &l, bool samba);

// The section name a header compares as (Samba: lower case), or "" when
// the line is no header.
std::string VLIBISectionHeaderName(const VLIBI_LOGICAL_LINE &l, bool samba);

// The compared form of a section name.
std::string VLIBISectionNormName(const char *sz, bool samba);

// The value of a Pair line (continuation lines joined for Samba).
std::string VLIBISectionLineValue(const VLIBI_LOGICAL_LINE &l, bool samba);
