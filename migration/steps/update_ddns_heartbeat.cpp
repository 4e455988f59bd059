// UpdateDDNSHeartbeat: the maker's own DDNS service section gets its
// heartbeat turned on. Setting it again leaves the same file.
#include "updt_config.h"

#include "vexo_ddns.h"
#include "vlibc_error.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

int UpdateDDNSHeartbeat(void) {
    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
    if (nullptr == pHash) {
        VLOG(LOG_ERR, "Out of memory");
        return 0;
    }
    int count = VLIBCFileGetSection(DDNS_CONF_FILE, DDNS_SECTION_VEXONIC, &pHash);
    if (count < 0 && VLIBC_ERR_OUT_OF_MEMORY == VLIBCErrGet()) {
        VLOG(LOG_ERR, "Out of memory");
    } else if (count > 0) {
        VLIBCFileSetSectionValue(DDNS_CONF_FILE, DDNS_SECTION_VEXONIC, "enable_heartbeat", "yes", DDNS_LINE_FORMAT);
    }
    VLIBCSzHashFree(pHash);
    return 0;
}
