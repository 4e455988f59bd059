// MigrateSmbMaxProtocol: the SMB server picks its highest protocol itself
// now, so a "max protocol" left in the global section of the factory and the
// live SMB configuration is removed.
#include "updt_config.h"
#include "vexo_wins.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// The key is removed where it stands, every line of it in every global
// section (the server reads the last one), and nothing else of the file
// moves: a global section rebuilt in another order would put its keys
// behind the include of the shares, where the server reads them as the last
// share's.
int remove_max_protocol(const char *szPath) {
    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
    if (nullptr == pHash) {
        VLOG_LIBERR("Failed to alloc hash, (%m)");
        return -1;
    }
    int rc = 0;
    if (VLIBCFileGetSection(szPath, WINS_SECTION_GLOBAL, &pHash) < 1) {
        VLOG_LIBERR("VLIBCFileGetSection(%s, %s) fail (%m)", szPath, WINS_SECTION_GLOBAL);
        rc = -1;
    } else {
        const VLIBC_KEY_OP op = {"max protocol", nullptr};
        VLIBC_SECTION_KEYS edit = {WINS_SECTION_GLOBAL, &op, 1, 0, 0, 0};
        if (VLIBCFileEditSectionKeys(szPath, &edit, 1, "\t%s=%s\n", VLIBC_KEYS_SAMBA) < 0) {
            VLOG_LIBERR("Fail to VLIBCFileSetSection(%s, %s) for adding 'admin users'", szPath, WINS_SECTION_GLOBAL);
            rc = -1;
        }
    }
    VLIBCSzHashFree(pHash);
    return rc;
}

}  // namespace

int MigrateSmbMaxProtocol(void) {
    int rcDefault = remove_max_protocol(WINS_SMB_CONF_DEFAULT);
    int rcLive = remove_max_protocol(WINS_SMB_CONF);
    return (0 == rcDefault && 0 == rcLive) ? 0 : -1;
}
