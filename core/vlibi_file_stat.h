// Shared filling of the extended status record.
#pragma once

#include "vlibc_lines.h"

// fstatat(dirfd, path, atFlags) into *pSt; with VEXOST_IS_EXTENDED in flags
// the creation time is added when the kernel reports one. Returns 0; -1 with
// 0x0A00 (errno kept).
int VLIBIFileStatFill(int dirfd, const char *path, int atFlags, int flags, VLIBC_FILE_STAT *pSt);
