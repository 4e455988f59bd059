// UpdateDomainDns: the DNS server an older firmware kept as domain_dns in the
// settings file becomes the system's static DNS server, and the key goes.
#include "updt_config.h"

#include "vexo_net.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

int UpdateDomainDns(void) {
    char szDns[32];
    int result = 0;
    int rc = VLIBCFileGetKeyValue(VLIBC_INFO_FILE, "domain_dns", szDns, sizeof szDns, 0);
    if (rc > 0) {
        const char *aszServers[] = {szDns};
        result = net_dns_set(aszServers, 1);
    } else if (rc < 0 && VLIBC_ERR_BUFFER_TOO_SMALL == VLIBCErrGet()) {
        // A value too long for any address is not an address: a failure,
        // not "no server set".
        result = -1;
    }
    VLIBCFileRemoveKey(VLIBC_INFO_FILE, "domain_dns");
    return result;
}
