// Line rules of the key-value and section files, shared by their readers and
// writers. They work on byte ranges of the caller's line so that the readers
// never copy a line they are not interested in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "vlibc_guard.h"

// A byte range inside a line (not terminated).
struct VLIBI_SPAN {
    const char *p;
    size_t n;
};

// The default write format of key-value and section lines.
#define VLIBI_KV_DEFAULT_FORMAT "%s=%s\n"

// Space, tab, CR and LF: the only blanks of the trimming rule.
inline bool VLIBIKvIsBlank(char c) { return ' ' == c || '\t' == c || '\r' == c || '\n' == c; }

// Trims blanks at both ends, then one pair of surrounding double quotes when
// at least two characters are left.
VLIBI_SPAN VLIBIKvTrim(const char *p, size_t n);

// A comment line: its very first character is '#' or ';'.
inline bool VLIBIKvIsComment(const char *line, size_t n) { return n > 0 && ('#' == line[0] || ';' == line[0]); }

// The raw key text of a line: the text before its first '=' (after a leading
// run of '=' when the line begins with one), or the whole line without its
// newline when it has no '='. Not trimmed.
VLIBI_SPAN VLIBIKvRawKey(const char *line, size_t n);

// True when the (non-comment) line is a key line of the key.
bool VLIBIKvLineIsKey(const char *line, size_t n, const char *key, size_t keyLen);

// The trimmed value of a key line. False when the line has no value (no '=',
// or nothing at all after it before the newline or the end).
bool VLIBIKvLineValue(const char *line, size_t n, VLIBI_SPAN *value);

// A write format is usable when it holds exactly two "%s" conversions and no
// conversion other than "%%". Returns true when usable.
bool VLIBIKvFormatUsable(const char *fmt);

// Writes fmt with key and value in place of its two "%s" (fmt checked with
// VLIBIKvFormatUsable). Returns 0, or -1 when the stream reports an error.
int VLIBIKvWriteLine(FILE *out, const char *fmt, const char *key, size_t keyLen, const char *value, size_t valueLen);

// True when the text holds a newline: such a key or value would add a line
// of its own to the file, so writers refuse it.
bool VLIBIKvHasNewline(const char *s);

// A whole file in memory, freed on every path. Rewrites load the file once
// and copy the unchanged stretches between edited lines in single writes,
// which keeps them close to the cost of copying the file at all.
struct VLIBIFileBuf {
    char *p = nullptr;
    size_t n = 0;
    VLIBIFileBuf() = default;
    VLIBIFileBuf(const VLIBIFileBuf &) = delete;
    VLIBIFileBuf &operator=(const VLIBIFileBuf &) = delete;
    ~VLIBIFileBuf();
    // Reads the rest of in. A terminator always follows the content (p[n]
    // is 0), so the last line can be cut in place like any other.
    // Returns 0; -1 when reading fails (ferror(in) is then set) or memory
    // runs out (errno ENOMEM).
    int load(FILE *in);
    // Opens szFile (close-on-exec) and reads it whole, for the readers.
    // Returns 0; -1 with 0x0900 (cannot open), 0x0A00 (read) or 0x0200
    // (memory).
    int loadPath(const char *szFile);
    // True when the content is empty or ends with a newline.
    bool endsWithNewline() const { return 0 == n || '\n' == p[n - 1]; }
};

// The end of the line that starts at p (just past its newline, or end).
inline const char *VLIBIKvLineEnd(const char *p, const char *end) {
    const void *nl = memchr(p, '\n', static_cast<size_t>(end - p));
    return nullptr != nl ? static_cast<const char *>(nl) + 1 : end;
}

// The first key line of the key at or after `from` (a line start), or null.
// A key line holds its key verbatim, so only lines that contain the key's
// bytes are looked at; *lineEnd gets the end of the line found.
const char *VLIBIKvFindKeyLine(const char *from, const char *end, const char *key, size_t keyLen, const char **lineEnd);

// The first line at or after `from` (a line start) that begins with c, or
// null.
const char *VLIBIKvFindLineStarting(const char *from, const char *end, char c);

// Writes [from, to) when it is not empty. Returns 0, or -1 on a short write.
inline int VLIBIKvWriteRun(FILE *out, const char *from, const char *to) {
    if (to <= from) return 0;
    const size_t n = static_cast<size_t>(to - from);
    return n == fwrite(from, 1, n, out) ? 0 : -1;
}

// Opens szFile for a rewrite: for reading, close-on-exec, without blocking
// on a FIFO, and only a regular file. *pSt gets the status of what was
// opened, for the rewrite's owner and mode. *pfp is null (and 0 returned)
// when the file does not exist. Returns 0; -1 with 0x0900 (cannot open, not
// a regular file) or 0x2700 (status).
int VLIBIKvOpenForRewrite(const char *szFile, FILE **pfp, struct stat *pSt);

// The old content of a file about to be rewritten, opened by the rules of
// VLIBIKvOpenForRewrite; the stream is closed on every path.
struct VLIBIKvRewriteSource {
    VLIBCFileGuard in;  // null when the file does not exist
    struct stat st {};
    // Opens szFile. A missing file is a new, empty one, or with blMustExist
    // an error. Returns 0; -1 with the codes of VLIBIKvOpenForRewrite
    // (0x0900 also for a missing file that must exist).
    int open(const char *szFile, bool blMustExist);
    // What the rewrite takes owner and mode from: null for a new file.
    const struct stat *status() const { return nullptr != in.fp ? &st : nullptr; }
};
