// UpdateDDNSPasswd: the DDNS provider passwords, stored in the clear by older
// firmware, are stored in their encrypted form. The password never reaches a
// log line.
#include "updt_config.h"

#include <cstring>

#include "vexo_crypt.h"
#include "vexo_ddns.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// The whole value is read (a cut password would be encrypted wrong) and
// then must fit the stored password buffer.
bool read_passwd(const char *szSection, char *szPasswd, size_t cbPasswd) {
    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
    bool ok = false;
    if (nullptr != pHash && VLIBCFileGetSection(DDNS_CONF_FILE, szSection, &pHash) > 0) {
        const char *szValue = VLIBCSzHashGetValue(pHash, "passwd");
        if (nullptr != szValue && strlen(szValue) < cbPasswd) {
            memcpy(szPasswd, szValue, strlen(szValue) + 1);
            ok = true;
        }
    }
    VLIBCSzHashFree(pHash);
    return ok;
}

}  // namespace

int UpdateDDNSPasswd(void) {
    VLIBC_SZLIST *pSections = nullptr;
    if (VEXODDNSEnumSection(DDNS_CONF_FILE, &pSections) > 0) {
        for (int32_t i = 0; i < pSections->nItem; ++i) {
            const char *szSection = VLIBCSzListGet(pSections, i);
            char szPasswd[DDNS_PASSWD_SIZE];
            char szEncrypted[DDNS_PASSWD_SIZE];
            if (nullptr == szSection || !read_passwd(szSection, szPasswd, sizeof szPasswd)) {
                continue;
            }
            if (VLIBCryptSzEncrypt(szPasswd, szEncrypted, sizeof szEncrypted) > 0) {
                VLIBCFileSetSectionValue(DDNS_CONF_FILE, szSection, "passwd", szEncrypted, DDNS_LINE_FORMAT);
            }
            memset(szPasswd, 0, sizeof szPasswd);
        }
    }
    VLIBCSzListFree(pSections);
    return 0;
}
