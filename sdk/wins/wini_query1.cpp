// Domain membership: the settings file says whether the appliance is joined,
// the SMB configuration names the workgroup or domain.
#include <cstring>

#include "vexo_wins.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_section.h"

int WINIQuery1(WINI_INFO *pInfo) {
    if (nullptr == pInfo) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    char szJoined[16] = "";
    int rc = VLIBCFileGetKeyValue(VLIBC_INFO_FILE, "domainjoined", szJoined, sizeof szJoined, 0);
    if (rc < 0 && VLIBC_ERR_BUFFER_TOO_SMALL != VLIBCErrGet()) {
        return -1;  // the settings file cannot be read
    }
    WINI_INFO info;
    memset(&info, 0, sizeof info);
    info.blDomainEnabled = (rc > 0 && 0 == strcmp(szJoined, "yes")) ? 1 : 0;
    char szWorkgroup[WINS_WORKGROUP_SIZE] = "";
    if (0 ==
        VLIBCFileGetSectionValue(WINS_SMB_CONF, WINS_SECTION_GLOBAL, "workgroup", szWorkgroup, sizeof szWorkgroup)) {
        memcpy(info.szWorkgroup, szWorkgroup, sizeof info.szWorkgroup);
    }
    *pInfo = info;
    return 0;
}
