// The static DNS server list. Only addresses reach the file, so a value taken
// from another configuration file cannot add resolver options.
#include "vexo_net.h"

#include <cstdio>

#include "vlibc_rewrite.h"

namespace {

struct DnsList {
    const char *const *aszServers;
    int cServers;
};

int write_servers(FILE *out, void *ctx) {
    const DnsList *pList = static_cast<const DnsList *>(ctx);
    for (int i = 0; i < pList->cServers; ++i) {
        if (fprintf(out, "nameserver\t%s\n", pList->aszServers[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int net_dns_set(const char *const aszServers[], int cServers) {
    if (nullptr == aszServers || cServers < 1 || cServers > static_cast<int>(NET_DNS_MAX_SERVERS)) {
        return -1;
    }
    for (int i = 0; i < cServers; ++i) {
        if (1 != net_ip_is_valid_v4_or_v6(aszServers[i])) {
            return -1;
        }
    }
    DnsList list{aszServers, cServers};
    return VLIBIFileRewrite(NET_RESOLV_STATIC_FILE, write_servers, &list) != 0 ? -1 : 0;
}
