// UpdateDDNSConfDNSPod: the DNSPod provider section is renamed from the
// provider's international domain to its China domain, with the provider key
// following the name.
//
// The rename is one rewrite of the file (the old section is written under
// its new name in its place), so a stop at any moment leaves either the old
// section or the new one, never both or neither.
#include "updt_config.h"

#include "vexo_ddns.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

int UpdateDDNSConfDNSPod(void) {
    VLIBC_SZLIST *pSections = VLIBCSzListAlloc(0);
    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
    if (nullptr == pSections || nullptr == pHash || VLIBCFileEnumSection(DDNS_CONF_FILE, &pSections) < 0 ||
        VLIBCSzListFind(pSections, DDNS_SECTION_DNSPOD) >= 0 ||
        VLIBCSzListFind(pSections, DDNS_SECTION_DNSPOD_OLD) < 0 ||
        VLIBCFileGetSection(DDNS_CONF_FILE, DDNS_SECTION_DNSPOD_OLD, &pHash) < 0) {
        VLIBCSzListFree(pSections);
        VLIBCSzHashFree(pHash);
        return 0;
    }
    if (VLIBCSzHashSetValue(&pHash, "provider", DDNS_SECTION_DNSPOD) < 0) {
        VLOGB(LOG_ERR, "Failed to set hash for name %s\n", "provider");
    }
    if (VLIBCFileSetSection(DDNS_CONF_FILE, DDNS_SECTION_DNSPOD_OLD, DDNS_SECTION_DNSPOD, pHash, DDNS_LINE_FORMAT) <
        1) {
        VLOG(LOG_INFO, "UpdateDDNSConfDNSPod: rename section to [%s] Failed", DDNS_SECTION_DNSPOD);
    } else {
        VLOG(LOG_INFO, "UpdateDDNSConfDNSPod: rename section to [%s] Success", DDNS_SECTION_DNSPOD);
    }
    VLIBCSzListFree(pSections);
    VLIBCSzHashFree(pHash);
    return 0;
}
