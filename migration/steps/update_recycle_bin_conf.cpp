// UpdateRecycleBinConf: the one global recycle-bin switch becomes a flag of
// every share (and the home share's own setting).
#include <cstring>
#include <memory>
#include <strings.h>

#include "updt_config.h"
#include "vexo_share.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

#define RECYCLE_GLOBAL_KEY "cifs_recycle_bin_enabled"

struct ListGuard {
    VLIBC_SZLIST *p = nullptr;
    ~ListGuard() { VLIBCSzListFree(p); }
};

int enable_one(const char *szName, VEXO_SHARE *pShare) {
    if (0 == strcasecmp(szName, "home")) {
        return VLIBCINFOSetKeyValue("enable_homeshare_recyclebin", "yes");
    }
    if (0 != VEXOShareGet(szName, pShare)) {
        return -1;
    }
    pShare->flags |= VEXO_SHARE_FLAG_RECYCLE_BIN;
    return VEXOShareSet(pShare);
}

int enable_all(void) {
    ListGuard names;
    names.p = VLIBCSzListAlloc(0);
    if (nullptr == names.p || VEXOShareEnum(&names.p) < 0) {
        return -1;
    }
    std::unique_ptr<VEXO_SHARE> share(new (std::nothrow) VEXO_SHARE);
    if (!share) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (0 != enable_one("home", share.get())) {
        return -1;
    }
    for (int i = 0; i < names.p->nItem; ++i) {
        if (0 != enable_one(VLIBCSzListGet(names.p, i), share.get())) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int UpdateRecycleBinConf(void) {
    char szValue[16] = "";
    if (!(VLIBCFileGetKeyValue(VLIBC_INFO_FILE, RECYCLE_GLOBAL_KEY, szValue, sizeof szValue, 0) > 0 &&
          0 == strcmp(szValue, "yes"))) {
        (void)VLIBCFileRemoveKey(VLIBC_INFO_FILE, RECYCLE_GLOBAL_KEY);
        return 0;
    }
    if (0 != enable_all() || VLIBCFileRemoveKey(VLIBC_INFO_FILE, RECYCLE_GLOBAL_KEY) < 0) {
        VLOG_LIBERR("Upgrade recycle bin conf failed. ");
        return -1;
    }
    return 0;
}
