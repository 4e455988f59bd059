// Joining a workgroup, which is how an appliance leaves its domain: the SMB
// server goes back to its own user database under the workgroup's name.
#include <cstring>

#include "vexo_wins.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

constexpr int kLockWaitSeconds = 5;

bool workgroup_ok(const char *sz) {
    size_t len = strlen(sz);
    return len > 0 && len < WINS_WORKGROUP_SIZE && nullptr == strpbrk(sz, "\r\n=[]\\");
}

// The keys change where they stand and the rest of the global section stays
// as the server reads it: a section rebuilt in another order would put its
// keys behind the include of the shares, where they are read as a share's.
int join_workgroup(const char *szWorkgroup) {
    const VLIBC_KEY_OP ops[] = {
        {"workgroup", szWorkgroup},
        {"security", "user"},
        {"realm", nullptr},
        {"password server", nullptr},
    };
    VLIBC_SECTION_KEYS edit = {WINS_SECTION_GLOBAL, ops, sizeof ops / sizeof ops[0], 1, 0, 0};
    if (VLIBCFileEditSectionKeys(WINS_SMB_CONF, &edit, 1, "\t%s=%s\n", VLIBC_KEYS_SAMBA) < 0) {
        VLOG_LIBERR("write %s of %s fail", WINS_SECTION_GLOBAL, WINS_SMB_CONF);
        return -1;
    }
    return 0;
}

}  // namespace

int wins_join1(const char *szWorkgroup, const char *szUser, const char *szPassword) {
    if (nullptr == szWorkgroup || nullptr == szUser || nullptr == szPassword || !workgroup_ok(szWorkgroup)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if ('\0' != szUser[0] || '\0' != szPassword[0]) {
        VLOG(LOG_ERR, "joining a domain with an account is not done here");
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (0 != VLIBCFileLock(VLIBC_LOCK_SMB | VLIBC_LOCK_EX_NB, kLockWaitSeconds)) {
        return -1;
    }
    int rc = join_workgroup(szWorkgroup);
    VLIBCFileUnlock(VLIBC_LOCK_SMB);
    return rc;
}
