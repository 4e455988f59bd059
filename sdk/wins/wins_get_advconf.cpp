// The SMB advanced options, read from the global section of smbinfo.conf.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "vexo_wins.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// Frees the hash on every return once it is allocated, including the -1 returns after a failed
// section read.
struct HashGuard {
    VLIBC_SZHASH *p = nullptr;
    ~HashGuard() { VLIBCSzHashFree(p); }
};

// Gives 1 only when the key is present and its value is "yes" in any letter case; a missing key or
// any other value, such as "true" or "1", gives 0.
int32_t yes_no(const VLIBC_SZHASH *pHash, const char *szKey) {
    const char *v = VLIBCSzHashGetValue(pHash, szKey);
    return (nullptr != v && 0 == strcasecmp(v, "yes")) ? 1 : 0;
}

}  // namespace

int wins_get_advconf(WINS_ADVCONF *pConf) {
    if (nullptr == pConf) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    WINS_ADVCONF conf;
    memset(&conf, 0, sizeof conf);
    struct stat st;
    // Only a missing file gives the all-zero defaults; any other stat failure falls through to the
    // section read.
    if (0 != stat(WINS_SMBINFO_CONF, &st) && ENOENT == errno) {
        *pConf = conf;  // never configured: the server's defaults
        return 0;
    }
    HashGuard hash;
    hash.p = VLIBCSzHashAlloc(0);
    if (nullptr == hash.p) {
        return -1;
    }
    if (VLIBCFileGetSection(WINS_SMBINFO_CONF, WINS_SECTION_GLOBAL, &hash.p) < 0) {
        return -1;
    }
    conf.blEnableNt4Enum = yes_no(hash.p, WINS_KEY_NT4_ENUM);
    conf.blServerSigning = yes_no(hash.p, WINS_KEY_SERVER_SIGNING);
    conf.blAdvancedDomainOption = yes_no(hash.p, WINS_KEY_ADV_DOMAIN_OPTION);
    const char *szGroups = VLIBCSzHashGetValue(hash.p, WINS_KEY_EXPAND_GROUPS);
    if (nullptr != szGroups && '\0' != szGroups[0]) {
        // errno is cleared so that only strtoll can set it. For example, "12abc" is rejected by
        // the end check, and "3000000000" is rejected by the range check, so the value stays 0.
        errno = 0;
        char *end = nullptr;
        long long v = strtoll(szGroups, &end, 10);
        if (0 == errno && '\0' == *end && v >= INT32_MIN && v <= INT32_MAX) {
            conf.winbindExpandGroups = static_cast<int32_t>(v);
        } else {
            VLOG(LOG_ERR, "%s of %s is not a number: [%s], taken as 0", WINS_KEY_EXPAND_GROUPS, WINS_SMBINFO_CONF,
                 szGroups);
        }
    }
    const char *szNic = VLIBCSzHashGetValue(hash.p, WINS_KEY_REGISTER_NIC);
    if (nullptr != szNic) {
        // A value that does not fit fails the whole call instead of being cut short, and *pConf is
        // left as it was.
        if (strlen(szNic) >= sizeof conf.szRegisterNic) {
            VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        memcpy(conf.szRegisterNic, szNic, strlen(szNic) + 1);
    }
    *pConf = conf;
    return 0;
}
