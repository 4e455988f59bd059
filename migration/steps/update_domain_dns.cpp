// UpdateDomainDns: the DNS server an older firmware kept as domain_dns in the
// settings file becomes the system's static DNS server, and the key goes.
#include "updt_config.h"

#include "vexo_net.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {
// Room for any address text, an IPv6 one with an IPv4 tail (45 characters)
// included.
constexpr size_t kDnsSize = 64;
}  // namespace

int UpdateDomainDns(void) {
    char szDns[kDnsSize];
    int rc = VLIBCFileGetKeyValue(VLIBC_INFO_FILE, "domain_dns", szDns, sizeof szDns, 0);
    if (rc < 0 && VLIBC_ERR_BUFFER_TOO_SMALL == VLIBCErrGet()) {
        // A value that does not fit is not known to be wrong: it stays for
        // a firmware that can read it, and the step fails.
        VLOG(LOG_ERR, "domain_dns of %s is longer than %zu bytes, kept", VLIBC_INFO_FILE, sizeof szDns - 1);
        return -1;
    }
    int result = 0;
    if (rc > 0) {
        const char *aszServers[] = {szDns};
        result = net_dns_set(aszServers, 1);
    }
    VLIBCFileRemoveKey(VLIBC_INFO_FILE, "domain_dns");
    return result;
}
