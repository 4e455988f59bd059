// Storing the SMB advanced options.
//
// Method: the whole file is read once, the five option lines of the global
// section are replaced where they stand (later duplicates dropped) and the
// missing ones are added at the end of the section; every other line stays
// byte for byte. The new file is first made complete and durable as
// smbinfo.conf.tmp (through the rewrite routine, so a stale or planted
// smbinfo.conf.tmp is replaced, never written through), given the owner and
// mode of smbinfo.conf, and only then renamed over it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vexo_wins.h"
#include "vlibc_file_text.h"
#include "vlibc_file.h"
#include "vlibc_io.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"
#include "vlibc_section.h"

namespace {

constexpr int kLockWaitSeconds = 5;
#define ADVCONF_LINE_FORMAT "    %s=%s\n"

struct Option {
    const char *szKey;
    std::string value;
    bool written;
};

std::string option_line(const Option &opt) {
    int n = snprintf(nullptr, 0, ADVCONF_LINE_FORMAT, opt.szKey, opt.value.c_str());
    std::string line(static_cast<size_t>(n) + 1, '\0');
    (void)snprintf(line.data(), line.size(), ADVCONF_LINE_FORMAT, opt.szKey, opt.value.c_str());
    line.resize(static_cast<size_t>(n));
    return line;
}

// The key of a body line: text before '=' without surrounding blanks.
std::string line_key(const std::string &line) {
    size_t eq = line.find('=');
    std::string key = line.substr(0, eq);
    size_t b = key.find_first_not_of(" \t\r\n");
    if (std::string::npos == b) {
        return "";
    }
    size_t e = key.find_last_not_of(" \t\r\n");
    return key.substr(b, e - b + 1);
}

std::string edit_global(const std::string &old, Option *opts, size_t nOpts) {
    std::string out;
    bool inGlobal = false;
    bool seenGlobal = false;
    auto flush_missing = [&]() {
        for (size_t i = 0; i < nOpts; ++i) {
            if (!opts[i].written) {
                out += option_line(opts[i]);
                opts[i].written = true;
            }
        }
    };
    size_t pos = 0;
    while (pos < old.size()) {
        size_t nl = old.find('\n', pos);
        size_t end = (std::string::npos == nl) ? old.size() : nl + 1;
        std::string line = old.substr(pos, end - pos);
        pos = end;
        if (1 == VLIBCFileIsSectionLine(line.data(), line.size())) {
            if (inGlobal) {
                flush_missing();
            }
            inGlobal = !seenGlobal && 1 == VLIBCFileMatchSection(line.data(), line.size(), WINS_SECTION_GLOBAL);
            seenGlobal = seenGlobal || inGlobal;
            out += line;
            if (inGlobal && '\n' != line.back()) {
                out += '\n';
            }
            continue;
        }
        if (inGlobal) {
            std::string key = line_key(line);
            bool isComment = !key.empty() && ('#' == key[0] || ';' == key[0]);
            bool handled = false;
            for (size_t i = 0; i < nOpts && !isComment; ++i) {
                if (key == opts[i].szKey) {
                    if (!opts[i].written) {
                        out += option_line(opts[i]);
                        opts[i].written = true;
                    }
                    handled = true;
                    break;
                }
            }
            if (handled) {
                continue;
            }
            if ('\n' != line.back()) {
                line += '\n';  // lines are added after it
            }
        }
        out += line;
    }
    if (inGlobal) {
        flush_missing();
    }
    if (!seenGlobal) {
        if (!out.empty() && '\n' != out.back()) {
            out += '\n';
        }
        out += "[" WINS_SECTION_GLOBAL "]\n";
        flush_missing();
    }
    return out;
}

int store(const WINS_ADVCONF *pConf) {
    Option opts[] = {
        {WINS_KEY_NT4_ENUM, (0 != pConf->blEnableNt4Enum) ? "yes" : "no", false},
        {WINS_KEY_SERVER_SIGNING, (0 != pConf->blServerSigning) ? "yes" : "no", false},
        {WINS_KEY_ADV_DOMAIN_OPTION, (0 != pConf->blAdvancedDomainOption) ? "yes" : "no", false},
        {WINS_KEY_REGISTER_NIC, pConf->szRegisterNic, false},
        {WINS_KEY_EXPAND_GROUPS, std::to_string(pConf->winbindExpandGroups), false},
    };
    // Only the regular file itself is read: a link or FIFO planted under its
    // name is refused rather than followed or waited on.
    VLIBC_FILE_TEXT file;
    struct stat st;
    bool had = true;
    if (0 != VLIBCFileTextLoad(WINS_SMBINFO_CONF, &file, VLIBC_TEXT_REGULAR, &st)) {
        if (ENOENT != errno) {
            if (VLIBC_ERR_OPEN == VLIBCErrGet()) {
                VLOG(LOG_ERR, "open %s failed, errno = %d, %s", WINS_SMBINFO_CONF, errno, strerror(errno));
            }
            return -1;
        }
        had = false;
    }
    std::string old;
    if (had) {
        old.assign(file.p, file.n);
    }
    std::string text = edit_global(old, opts, sizeof opts / sizeof opts[0]);
    VLIBC_TEXT_SPAN span{text.data(), text.size()};
    if (0 != VLIBIFileRewrite(WINS_SMBINFO_TMP, VLIBCRewriteWriteText, &span)) {
        VLOG_LIBERR("write %s fail", WINS_SMBINFO_TMP);
        return -1;
    }
    int rc = 0;
    if (had) {
        int fd = open(WINS_SMBINFO_TMP, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 || 0 != fchown(fd, st.st_uid, st.st_gid) || 0 != fchmod(fd, st.st_mode & 07777)) {
            VLOG(LOG_ERR, "chown/chmod %s failed, errno = %d, %s", WINS_SMBINFO_TMP, errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            rc = -1;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    if (0 == rc && 0 != rename(WINS_SMBINFO_TMP, WINS_SMBINFO_CONF)) {
        VLOG(LOG_ERR, "rename(%s, %s) failed, errno = %d, %s", WINS_SMBINFO_TMP, WINS_SMBINFO_CONF, errno,
             strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_RENAME);
        rc = -1;
    }
    if (0 != rc) {
        unlink(WINS_SMBINFO_TMP);
        return -1;
    }
    VLIBCFileSyncParentDir(WINS_SMBINFO_CONF);
    return 0;
}

}  // namespace

int wins_set_advconf(int mode, const WINS_ADVCONF *pConf) {
    if (WINS_ADVCONF_MODE_STORE != mode || nullptr == pConf ||
        nullptr == memchr(pConf->szRegisterNic, '\0', sizeof pConf->szRegisterNic) ||
        nullptr != strpbrk(pConf->szRegisterNic, "\r\n")) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 != VLIBCFileLock(VLIBC_LOCK_SMB | VLIBC_LOCK_EX_NB, kLockWaitSeconds)) {
        return -1;
    }
    int rc = store(pConf);
    VLIBCFileUnlock(VLIBC_LOCK_SMB);
    return rc;
}
