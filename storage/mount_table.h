// The mount table reader under the mount-table queries of storage.h, on any
// stream, so that it can be given other tables than the kernel's.
#pragma once

#include <cstddef>
#include <cstdio>

struct VLIBC_SZLIST;

// One entry of the table, its fields decoded ("\040" blank, "\011" tab,
// "\012" newline, "\134" and "\\" backslash); the texts live in the
// reader's line buffer and are valid during the callback only.
struct VEXO_MOUNT_ENTRY {
    const char *szDev;
    const char *szDir;
    const char *szType;
    const char *szOpts;
};

// Calls fn for every entry of the table read from fp, in table order, until
// fn returns non-zero. Lines are read whole whatever their length; blank
// lines and lines starting with '#' are no entries; a missing field is
// empty. Returns 0 at the end of the table, fn's value when it stopped the
// walk, -1 when reading fails or no line buffer can be had (errno set).
int VEXOMountTableWalk(FILE *fp, int (*fn)(const VEXO_MOUNT_ENTRY *pEnt, void *ctx), void *ctx);

// VEXOFSInfoGet and VEXOFSPathEnum on the table read from fp.
int VEXOFSInfoGetIn(FILE *fp, const char *szPath, char *szDev, size_t cbDev);
int VEXOFSPathEnumIn(FILE *fp, const char *szPrefix, int blReadWriteOnly, VLIBC_SZLIST **ppList);
