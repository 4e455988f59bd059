// Shared pieces of the line edits (VLIBCFileAddLine, VLIBCFileSetLine).
#pragma once

#include <cstdint>
#include <cstdio>

#include "vlibc_guard.h"

// Creates the missing file szFile holding szLine + "\n" (just an empty file
// when szLine is null), all or nothing. Returns 1; -1 with the rewrite's
// code (0x0900, 0x0B00, 0x2800).
int VLIBILineFileCreate(const char *szFile, const char *szLine);

// Checks the target opened as fd for an edit: a directory is refused.
// Returns 0; -1 with 0x2700 (status) or 0x0900 (a directory), logged.
int VLIBILineCheckTarget(int fd, const char *szFile);

// Finds the number (from 1) of the first line of src that matches szPattern
// under flags, or of the last one with VLIBC_LINE_MATCH_LAST. The stream is
// left somewhere after the match. Returns the number; 0 when no line
// matches; -1 with 0x0A00 for a read error (or a line that cannot be
// buffered), 0x0200 when a caseless comparison runs out of memory.
int64_t VLIBILineFind(FILE *src, const char *szPattern, int flags);

// What to do at line number `at` while copying src into the new file.
enum VLIBI_LINE_OP : int32_t {
    VLIBI_LINE_INSERT = 0,   // write the new line before line `at` (at the end when past it)
    VLIBI_LINE_REPLACE = 1,  // write the new line instead of line `at` (null: drop it)
};

// Rewrites szFile from src (read again from its start): every line is copied
// byte for byte except for the operation at line number `at`. Returns 0; -1
// with 0x0A00 (reading src) or the code of VLIBIFileRewrite; on failure
// szFile is unchanged and no temporary file remains.
int VLIBILineRewrite(const char *szFile, FILE *src, int64_t at, VLIBI_LINE_OP op, const char *szLine);
