// The one way a file is rewritten, all or nothing, for every library above
// the core too (the SDK, the storage library, the migration steps). The
// routine itself is VLIBCFileRewrite in vlibc_io.h; this is its short form.
#pragma once

#include <cstddef>
#include <cstdio>

#include "vlibc_io.h"

// VLIBCFileRewrite(target, nullptr, writer, ctx): owner, group and mode of
// the target when it is a regular file (its link is not followed), the
// default mode of a new file (0666 less the umask) otherwise. Returns and
// codes as VLIBCFileRewrite.
inline int VLIBIFileRewrite(const char *target, int (*writer)(FILE *out, void *ctx), void *ctx) {
    return VLIBCFileRewrite(target, nullptr, writer, ctx);
}

// A text of n bytes at p, for VLIBCRewriteWriteText.
struct VLIBC_TEXT_SPAN {
    const char *p;
    size_t n;
};

// A writer for the rewrite routine that writes one whole text: ctx points to
// a VLIBC_TEXT_SPAN. Returns 0; -1 with 0x0B00 when the stream refuses it.
int VLIBCRewriteWriteText(FILE *out, void *ctx);
