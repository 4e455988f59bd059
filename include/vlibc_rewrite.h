// The one way a file is rewritten, all or nothing, for every library above
// the core too (the SDK, the storage library, the migration steps).
#pragma once

#include <cstdio>

// Writes the new content of `target` through `writer` into a temporary file
// "<target>.XXXXXX" beside it (owner-only until it is complete), then
// flushes, syncs, gives it the owner, group and mode of the target (0644 root
// when the target does not exist yet), closes it and renames it over the
// target, and syncs the directory.
//
// `writer` returns 0 when it wrote everything, -1 on failure (having set the
// last-error record, which is then left in place). A write error seen on the
// stream counts as a failure even when writer returned 0.
//
// Returns 0, or -1 with: 0x0900 when the temporary file cannot be created,
// 0x0B00 when writing, flushing, syncing, chown/chmod or closing fails,
// 0x2800 when the rename fails, or the writer's own code. On every failure
// the temporary file is removed and the target is byte for byte unchanged.
int VLIBIFileRewrite(const char *target, int (*writer)(FILE *out, void *ctx), void *ctx);
