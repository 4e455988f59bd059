// UpdateNfsV4Enable: NFSv4 is on unless the user turned it off.
#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

namespace {
#define NFS_CONF "/etc/nfs/vexo_nfs_conf"
#define NFS_V4_KEY "nfsv4_enable"
}  // namespace

int UpdateNfsV4Enable(void) {
    char szValue[4];
    // Only a read that returns 0 (no value found) leads to writing "yes", so a value the user
    // already set, such as "no", stays, and a failed read (negative) changes nothing.
    if (1 == VLIBCFileIsRegular(NFS_CONF) &&
        0 == VLIBCFileGetKeyValue(NFS_CONF, NFS_V4_KEY, szValue, sizeof szValue, 0) &&
        1 != VLIBCFileSetKeyValue(NFS_CONF, NFS_V4_KEY, "yes", nullptr)) {
        VLOG(LOG_ERR, "VLIBCFileSetKeyValue fail szFile=[%s], szKey=[%s], vexoerr=[0x%04X]", NFS_CONF, NFS_V4_KEY,
             (unsigned)VLIBCErrGet());
    }
    // A failed write is only logged; the step returns 0 in every case.
    return 0;
}
