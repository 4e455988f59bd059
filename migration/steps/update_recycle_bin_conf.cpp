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

// The home share's switch lives in the system settings, not in the share
// file.
bool is_home(const char *szName) { return 0 == strcasecmp(szName, "home"); }

// The share file is read once; every share is read from that copy and
// flagged in memory, then all of them are saved in one rewrite of the share
// file. A share that cannot be read ends the list there: the ones before it
// are still saved, as they would be one by one.
int enable_all(void) {
    VEXO_SHARE_SNAPSHOT snap;
    if (VEXOShareSnapshotLoad(&snap) < 0) {
        return -1;
    }
    if (0 != VLIBCINFOSetKeyValue("enable_homeshare_recyclebin", "yes")) {
        return -1;
    }
    const VLIBC_SZLIST *names = snap.names.p;
    std::unique_ptr<VEXO_SHARE[]> shares(new (std::nothrow) VEXO_SHARE[static_cast<size_t>(names->nItem) + 1]);
    if (!shares) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int n = 0;
    int rc = 0;
    for (int i = 0; i < names->nItem; ++i) {
        const char *szName = VLIBCSzListGet(names, i);
        // A name listed twice (or the home share again) was done already.
        if (is_home(szName) || VLIBCSzListFind(names, szName) < i) {
            continue;
        }
        if (0 != VEXOShareSnapshotGet(&snap, szName, &shares[n])) {
            rc = -1;
            break;
        }
        shares[n++].flags |= VEXO_SHARE_FLAG_RECYCLE_BIN;
    }
    // The error record of a failed read is what the step reports.
    const int32_t code = VLIBCErrGet();
    const char *codeFile = VLIBCErrGetFile();
    const int32_t codeLine = VLIBCErrGetLine();
    if (0 != VEXOShareSetMany(shares.get(), n, nullptr)) {
        return -1;
    }
    if (0 != rc) {
        VLIBCErrSetEx(code, codeFile, codeLine);
    }
    return rc;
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
