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

struct HashGuard {
    VLIBC_SZHASH *p = nullptr;
    ~HashGuard() { VLIBCSzHashFree(p); }
};

bool workgroup_ok(const char *sz) {
    size_t len = strlen(sz);
    return len > 0 && len < WINS_WORKGROUP_SIZE && nullptr == strpbrk(sz, "\r\n=[]\\");
}

int join_workgroup(const char *szWorkgroup) {
    HashGuard hash;
    hash.p = VLIBCSzHashAlloc(0);
    if (nullptr == hash.p) {
        return -1;
    }
    if (VLIBCFileGetSection(WINS_SMB_CONF, WINS_SECTION_GLOBAL, &hash.p) < 0) {
        return -1;
    }
    if (VLIBCSzHashSetValue(&hash.p, "workgroup", szWorkgroup) < 0 ||
        VLIBCSzHashSetValue(&hash.p, "security", "user") < 0) {
        return -1;
    }
    VLIBCSzHashRemoveKey(hash.p, "realm");
    VLIBCSzHashRemoveKey(hash.p, "password server");
    int rc = VLIBCFileSetSection(WINS_SMB_CONF, WINS_SECTION_GLOBAL, nullptr, hash.p, "\t%s=%s\n");
    if (0 == rc) {
        rc = VLIBCFileAddSection(WINS_SMB_CONF, WINS_SECTION_GLOBAL, hash.p, "\t%s=%s\n");
    }
    if (1 != rc) {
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
