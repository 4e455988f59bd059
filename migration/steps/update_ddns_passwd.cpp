// UpdateDDNSPasswd: the DDNS provider passwords, stored in the clear by older
// firmware, are stored in their encrypted form. The password never reaches a
// log line.
//
// An encrypted password looks like any other text, so each provider section
// gets the record of this upgrade (step_record.h) beside its new password,
// and a section that has it is left alone: the step runs at the end of the
// update and again at the first boot, and a password encrypted twice no
// longer logs in. All sections change in one rewrite.
#include "updt_config.h"

#include <cstdlib>
#include <cstring>

#include "step_record.h"
#include "vexo_crypt.h"
#include "vexo_ddns.h"
#include "vlibc_guard.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

#define DDNS_RECORD_KEY "passwd_encrypted"

// The section with its password encrypted, or null when it is left alone
// (no password, one too long for the stored buffer, already encrypted for
// this upgrade, or the encryption failed).
VLIBC_SZHASH *encrypted_section(const char *szSection) {
    VLIBCSzHashGuard hash(VLIBCSzHashAlloc(0));
    if (nullptr == hash.p || VLIBCFileGetSection(DDNS_CONF_FILE, szSection, &hash.p) <= 0 ||
        step_record_in_hash(hash.p, DDNS_RECORD_KEY)) {
        return nullptr;
    }
    // The whole value is read (a cut password would be encrypted wrong) and
    // then must fit the stored password buffer.
    const char *szValue = VLIBCSzHashGetValue(hash.p, "passwd");
    char szPasswd[DDNS_PASSWD_SIZE];
    char szEncrypted[DDNS_PASSWD_SIZE];
    if (nullptr == szValue || strlen(szValue) >= sizeof szPasswd) {
        return nullptr;
    }
    memcpy(szPasswd, szValue, strlen(szValue) + 1);
    bool ok = VLIBCryptSzEncrypt(szPasswd, szEncrypted, sizeof szEncrypted) > 0 &&
              VLIBCSzHashSetValue(&hash.p, "passwd", szEncrypted) >= 0;
    memset(szPasswd, 0, sizeof szPasswd);
    // Without a table run there is no build to record; the password is
    // still encrypted.
    if (!ok || (0 != UPDTStepRecordBuild() && !step_record_set(&hash.p, DDNS_RECORD_KEY))) {
        return nullptr;
    }
    VLIBC_SZHASH *p = hash.p;
    hash.p = nullptr;
    return p;
}

}  // namespace

int UpdateDDNSPasswd(void) {
    VLIBC_SZLIST *pSections = nullptr;
    if (VEXODDNSEnumSection(DDNS_CONF_FILE, &pSections) > 0) {
        VLIBCSectionEdits edits;
        edits.p = static_cast<VLIBC_SECTION_EDIT *>(
            calloc(static_cast<size_t>(pSections->nItem) + 1, sizeof(VLIBC_SECTION_EDIT)));
        for (int32_t i = 0; nullptr != edits.p && i < pSections->nItem; ++i) {
            const char *szSection = VLIBCSzListGet(pSections, i);
            bool twice = false;
            for (int k = 0; nullptr != szSection && k < edits.n; ++k) {
                twice = twice || 0 == strcmp(edits.p[k].szSection, szSection);
            }
            if (twice) {
                continue;  // one edit per section: the first one encrypts
            }
            VLIBC_SZHASH *pHash = nullptr != szSection ? encrypted_section(szSection) : nullptr;
            if (nullptr != pHash) {
                edits.p[edits.n].szSection = szSection;
                edits.p[edits.n++].pHash = pHash;
            }
        }
        if (edits.n > 0) {
            (void)VLIBCFileEditSections(DDNS_CONF_FILE, edits.p, edits.n, DDNS_LINE_FORMAT);
        }
    }
    VLIBCSzListFree(pSections);
    return 0;
}
