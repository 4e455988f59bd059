// MigrateSmbMaxProtocol: the SMB server picks its highest protocol itself
// now, so a "max protocol" left in the global section of the factory and the
// live SMB configuration is removed.
#include "updt_config.h"
#include "vexo_wins.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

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
    } else if (nullptr != VLIBCSzHashGetValue(pHash, "max protocol")) {
        if (nullptr == VLIBCSzHashRemoveKey(pHash, "max protocol")) {
            VLOG_LIBERR("Fail to VLIBCSzHashRemoveKey(%s) for [%s = %s]", "max protocol", "smb2", szPath);
            rc = -1;
        } else if (1 != VLIBCFileSetSection(szPath, WINS_SECTION_GLOBAL, WINS_SECTION_GLOBAL, pHash, "\t%s=%s\n")) {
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
