#include <climits>
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibi_conf_tmp.h"
#include "vlibi_kv_line.h"

int VLIBCConfInfoGetKeyValFromTmp(const char *szKey, char *szBuf, size_t cbBuf) {
    if (nullptr == szKey || nullptr == szBuf || 0 == cbBuf) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    char szPath[VLIBI_CONF_TMP_PATH_SIZE];
    if (0 != VLIBIConfTmpPath(szKey, "", szPath)) return -1;
    FILE *fp = fopen(szPath, "re");
    if (nullptr == fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBCFileGuard in(fp);
    const int cb = cbBuf > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(cbBuf);
    if (nullptr == fgets(szBuf, cb, fp)) {
        szBuf[0] = '\0';
        return 0;
    }
    szBuf[strcspn(szBuf, "\n")] = '\0';
    return 0;
}
