// The index of a share snapshot, shared by the units that look shares up in
// one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexo_share.h"

struct VLIBC_SZHASH;

struct VEXO_SHARE_HEADER {
    const char *szName;  // the name, inside the snapshot's name list
    int32_t order;       // its place in the file among the headers
    size_t offset;       // where its header line starts, kShareNoOffset: unknown
};

constexpr size_t kShareNoOffset = SIZE_MAX;

// Stores the pairs of the section of share szName (as the share file's
// first section of that name holds them) into *ppHash, and sets *pExists to
// whether the share is listed at all; a listed share without pairs leaves
// the hash as it was.
// Returns 0; -1 with 0x0D00 (snapshot not loaded) or the hash's code.
int share_snapshot_pairs(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szName, VLIBC_SZHASH **ppHash, bool *pExists);

// Where the first section of share szName starts in the snapshot's text
// (*pFrom, and the *pLen bytes from there to the end), and whether the
// share is listed at all (*pExists; the span is set only when it is).
// Returns 0; -1 with 0x0D00 (snapshot not loaded).
int share_snapshot_section(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szName, const char **pFrom, size_t *pLen,
                           bool *pExists);
