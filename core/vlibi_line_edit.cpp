// Method: the edits read the target twice through one stream, once to find
// the line number of the match and once to copy it into the temporary file
// of VLIBIFileRewrite. Lines are read with getline so that a line of any
// length is found and copied whole, byte for byte (embedded NUL bytes
// included). getline reports an allocation failure exactly like the end of
// the file, so the end is trusted only when feof says so: a short copy must
// never be renamed over the target.
#include "vlibi_line_edit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_io.h"
#include "vlibi_line_match.h"

namespace {

struct create_ctx {
    const char *line;
};

int write_single_line(FILE *out, void *ctx) {
    const char *line = static_cast<create_ctx *>(ctx)->line;
    if (nullptr != line && fprintf(out, "%s\n", line) < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

struct copy_ctx {
    FILE *src;
    int64_t at;
    VLIBI_LINE_OP op;
    const char *line;
};

int write_new_line(FILE *out, const char *line) {
    if (fprintf(out, "%s\n", line) < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

int copy_with_edit(FILE *out, void *pv) {
    copy_ctx *ctx = static_cast<copy_ctx *>(pv);
    VLIBCLineBuf line;
    int64_t no = 0;
    bool done = false;
    bool lastHadNewline = true;
    int rc = 0;
    for (;;) {
        ssize_t n = line.read(ctx->src);
        if (n < 0) {
            if (0 == feof(ctx->src)) {
                VLOG(LOG_ERR, "read failed, errno = %d, %s", errno, strerror(errno));
                VLIBC_SET_ERR(VLIBC_ERR_READ);
                rc = -1;
            }
            break;
        }
        ++no;
        if (no == ctx->at) {
            done = true;
            if (nullptr != ctx->line && 0 != write_new_line(out, ctx->line)) {
                rc = -1;
                break;
            }
            if (VLIBI_LINE_REPLACE == ctx->op) continue;
        }
        if (fwrite(line.p, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
            break;
        }
        lastHadNewline = ('\n' == line.p[n - 1]);
    }
    if (0 == rc && !done && VLIBI_LINE_INSERT == ctx->op && nullptr != ctx->line) {
        // Past the last line: the new line goes at the end, on a line of its
        // own even when the old last line had no newline.
        if (!lastHadNewline && EOF == fputc('\n', out)) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
        rc = write_new_line(out, ctx->line);
    }
    return rc;
}

}  // namespace

int VLIBILineCheckTarget(int fd, const char *szFile) {
    struct stat st;
    if (0 != fstat(fd, &st)) {
        VLOG(LOG_ERR, "stat %s failed, errno = %d, %s", szFile, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_STAT);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        VLOG(LOG_ERR, "%s is a directory", szFile);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    return 0;
}

int VLIBILineFileCreate(const char *szFile, const char *szLine) {
    create_ctx ctx{szLine};
    return (0 == VLIBCFileRewrite(szFile, nullptr, write_single_line, &ctx)) ? 1 : -1;
}

int64_t VLIBILineFind(FILE *src, const char *szPattern, int flags) {
    VLIBCLineBuf line;
    int64_t no = 0;
    int64_t found = 0;
    bool stopped = false;
    for (;;) {
        ssize_t n = line.read(src);
        if (n < 0) break;
        ++no;
        int m = VLIBILineMatch(line.p, szPattern, flags);
        if (m < 0) {
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (1 == m) {
            found = no;
            if (0 == (flags & VLIBC_LINE_MATCH_LAST)) {
                stopped = true;
                break;
            }
        }
    }
    if (!stopped && 0 == feof(src)) {
        // getline reports a failed allocation like the end of the file.
        VLOG(LOG_ERR, "read failed, errno = %d, %s", errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        return -1;
    }
    return found;
}

int VLIBILineRewrite(const char *szFile, FILE *src, int64_t at, VLIBI_LINE_OP op, const char *szLine) {
    rewind(src);
    copy_ctx ctx{src, at, op, szLine};
    return VLIBCFileRewrite(szFile, nullptr, copy_with_edit, &ctx);
}
