// UpdateSmbPasswd: system accounts (numbers below 1024) leave the SMB
// password database.
//
// Method: the database is opened once, without following a link, and
// copied line by line (any length) through the rewrite routine: the new
// file is complete, synced and has the old file's owner and owner-only mode
// before it is renamed over the old one. Any read or write failure abandons
// the copy and leaves the old database as it was. Lines hold password
// hashes, so no message quotes a line; a failed write names the account.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sharing_steps.h"
#include "updt_config.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"

namespace {

#define SMB_PASSWD "/usr/vexo/etc/private/smbpasswd"
#define SMB_PASSWD_TEMPLATE SMB_PASSWD ".XXXXXX"
constexpr unsigned long long kFirstUserId = 1024;

// True when the line is an account line whose number is below 1024.
bool is_system_account(const char *line) {
    const char *p = line + strspn(line, " \t");
    if ('\0' == *p || '#' == *p || '\n' == *p || '\r' == *p) {
        return false;
    }
    const char *colon = strchr(p, ':');
    if (nullptr == colon) {
        return false;
    }
    // The number as strtoull reads it (leading blanks, a sign), but only
    // digits count: a field without digits or with a minus sign is no
    // account number, and a value too large saturates and is kept.
    const char *q = colon + 1;
    q += strspn(q, " \t\n\v\f\r");
    if ('+' == *q) {
        ++q;
    }
    if (*q < '0' || *q > '9') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long id = strtoull(q, &end, 10);
    if (':' != *end || ERANGE == errno) {
        return false;
    }
    return id < kFirstUserId;
}

struct CopyCtx {
    FILE *in;
    int readFailed;
    int writeFailed;
};

int copy_accounts(FILE *out, void *pv) {
    CopyCtx *ctx = static_cast<CopyCtx *>(pv);
    VLIBCLineBuf buf;
    ssize_t n;
    while ((n = buf.read(ctx->in)) >= 0) {
        char *line = buf.p;
        if (is_system_account(line)) {
            continue;
        }
        // Written by its length, not as a string: a NUL byte inside a line
        // must not cut it off from its line end and merge the next account
        // into it.
        if (static_cast<size_t>(n) != fwrite(line, 1, static_cast<size_t>(n), out)) {
            const char *user = line + strspn(line, " \t");
            int cbUser = static_cast<int>(strcspn(user, ":\n"));
            VLOG(LOG_ERR, "fputs failed (%m) %.*s", cbUser, user);
            ctx->writeFailed = 1;
        }
        wipe_secret(line, static_cast<size_t>(n));
    }
    if (nullptr != buf.p) {
        wipe_secret(buf.p, buf.cap);
    }
    // getline ends with -1 at the end of the file, on a read error and when
    // a line cannot be held (ENOMEM, the stream's error flag not set): only
    // the first is the end of the copy.
    const int readErrno = errno;
    if (0 != ferror(ctx->in) || 0 != readErrno) {
        errno = (0 != readErrno) ? readErrno : errno;
        VLOG(LOG_ERR, "read smbpasswd failed (%m) %d", errno);
        ctx->readFailed = 1;
    }
    if (0 != ctx->readFailed || 0 != ctx->writeFailed) {
        VLIBC_SET_ERR((0 != ctx->readFailed) ? VLIBC_ERR_READ : VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateSmbPasswd(void) {
    int fd = open(SMB_PASSWD, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (0 != fstat(fd, &st) || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    FILE *in = fdopen(fd, "r");
    if (nullptr == in) {
        close(fd);
        return -1;
    }
    CopyCtx ctx = {in, 0, 0};
    errno = 0;
    int rc = VLIBIFileRewrite(SMB_PASSWD, copy_accounts, &ctx);
    int saved = errno;
    (void)fclose(in);  // read only: nothing to lose
    if (0 != rc && 0 == ctx.readFailed && 0 == ctx.writeFailed) {
        errno = saved;
        if (VLIBC_ERR_OPEN == VLIBCErrGet()) {
            VLOG(LOG_ERR, "mkstemp tmpfile failed, %m");
        } else {
            VLOG(LOG_ERR, "write [%s] failed (%m) %d", SMB_PASSWD_TEMPLATE, saved);
        }
    }
    return 0 == rc ? 0 : -1;
}
