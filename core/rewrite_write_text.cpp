/*
 * Writes the text span passed as ctx to out in one piece; an empty span writes nothing and
 * succeeds.
 */
#include "vlibc_log.h"
#include "vlibc_rewrite.h"

int VLIBCRewriteWriteText(FILE *out, void *ctx) {
    const auto *text = static_cast<const VLIBC_TEXT_SPAN *>(ctx);
    if (0 != text->n && 1 != fwrite(text->p, text->n, 1, out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}
