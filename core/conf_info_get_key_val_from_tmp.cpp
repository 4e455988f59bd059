#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_file.h"
#include "vlibc_io.h"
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
    // /tmp is everyone's: a link planted at the name (to /etc/shadow, say),
    // a second name of another file, a FIFO that would stall the read or a
    // value another user wrote is not the value root stored there.
    struct stat st;
    VLIBCFdGuard fd(VLIBCFileOpenChecked(AT_FDCWD, szPath, O_RDONLY, 0, S_IFREG, VLIBC_OPEN_SINGLE_LINK, &st));
    if (fd.fd < 0) return -1;
    if (0 != st.st_uid && geteuid() != st.st_uid) {
        VLOG(LOG_ERR, "%s belongs to user %u", szPath, static_cast<unsigned>(st.st_uid));
        VLIBC_SET_ERR(VLIBC_ERR_WRONG_KIND);
        return -1;
    }
    FILE *fp = fdopen(fd.fd, "r");
    if (nullptr == fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    fd.release();
    VLIBCFileGuard in(fp);
    const int cb = cbBuf > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(cbBuf);
    if (nullptr == fgets(szBuf, cb, fp)) {
        szBuf[0] = '\0';
        return 0;
    }
    szBuf[strcspn(szBuf, "\n")] = '\0';
    return 0;
}
