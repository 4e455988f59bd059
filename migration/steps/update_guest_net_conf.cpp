// UpdateGuestNetConf: models with PCI wireless get the guest network, the
// bridge "gbr" over the wireless member "gwlan", on the subnet that follows
// the subnet of the wireless bridge "lbr0", with its DHCP server configured
// but left off unless it was already on.
//
// Method: with A the lbr0 address and M its mask as 32-bit numbers, the next
// subnet is (A - M) & M modulo 2^32 (subtracting M adds the size of the
// subnet). The gateway is its first host, the leases run from the second
// host to the one before the broadcast address.
#include "updt_config.h"

#include <cstdio>
#include <cstring>

#include "vexo_net.h"
#include "vlibc_file.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

const char kIfcfgLbr0[] = "/etc/sysconfig/network-scripts/ifcfg-lbr0";
const char kIfcfgGbr[] = "/etc/sysconfig/network-scripts/ifcfg-gbr";
const char kDhcpConfGbr[] = "/etc/dhcpd/dhcpd-gbr-gbr.conf";
const char kDhcpInfoGbr[] = "/etc/dhcpd/dhcpd-gbr-gbr.info";
const int32_t kLeaseSeconds = 86400;

void read_lbr0_key(const char *szKey, char *szValue, size_t cbValue) {
    if (VLIBCFileGetKeyValue(kIfcfgLbr0, szKey, szValue, cbValue, 0) < 1) {
        VLOG(LOG_ERR, "Failed to get key %s from file %s.", szKey, kIfcfgLbr0);
        szValue[0] = '\0';
    }
}

}  // namespace

int UpdateGuestNetConf(void) {
    if (1 != VLIBCFileCheckKeyValue(VLIBC_INFO_DEFAULT_FILE, "support_pci_wifi", "yes", 0)) {
        return 0;
    }
    if (1 == VLIBCFileIsRegular(kDhcpConfGbr) && 1 == VLIBCFileIsRegular(kIfcfgGbr)) {
        return 0;
    }

    char szIP[NET_IP_SIZE];
    char szMask[NET_IP_SIZE];
    read_lbr0_key("IPADDR", szIP, sizeof szIP);
    read_lbr0_key("NETMASK", szMask, sizeof szMask);
    if (1 != net_ip_is_valid(szIP) || 1 != net_netmask_is_valid(szMask, sizeof szMask)) {
        return 0;
    }
    uint32_t addr;
    uint32_t mask;
    // A subnet of fewer than four addresses has no room for the gateway and
    // a lease: the range would run backwards.
    if (net_ip_to_u32(szIP, &addr) != 0 || net_ip_to_u32(szMask, &mask) != 0 || (~mask) < 3) {
        VLOG(LOG_ERR, "Failed to get dhcp config value of Guest Net");
        return 0;
    }
    uint32_t guest = (addr - mask) & mask;

    NET_DHCP_SERVER_CONF conf;
    memset(&conf, 0, sizeof conf);
    (void)snprintf(conf.szIfName, sizeof conf.szIfName, "%s", "gbr");
    (void)snprintf(conf.szTag, sizeof conf.szTag, "%s", "gbr");
    (void)net_ip_from_u32(guest + 1, conf.szRouter, sizeof conf.szRouter);
    (void)net_ip_from_u32(guest + 2, conf.szRangeStart, sizeof conf.szRangeStart);
    (void)net_ip_from_u32(guest + ~mask - 1, conf.szRangeEnd, sizeof conf.szRangeEnd);
    (void)snprintf(conf.szNetmask, sizeof conf.szNetmask, "%s", szMask);
    conf.leaseSeconds = kLeaseSeconds;
    (void)snprintf(conf.szDns1, sizeof conf.szDns1, "%s", conf.szRouter);
    // The subnet after the last one below 224 or 127 is multicast or
    // loopback, never a network to hand out: nothing is written.
    if (1 != net_ip_is_valid(conf.szRouter)) {
        VLOG(LOG_ERR, "Failed to get dhcp config value of Guest Net");
        return 0;
    }

    // A server that is not on stays off: its configuration is written with
    // enable="no" in one call. Writing it enabled and then disabled would
    // leave the guest DHCP server on for good after a stop between the two
    // writes, since the next run keeps a server it finds enabled.
    if (1 == VLIBCFileCheckKeyValue(kDhcpInfoGbr, "enable", "yes", 0)) {
        (void)net_set_dhcp_server_config_files(&conf, NET_DHCP_ENABLE);
    } else {
        (void)net_set_dhcp_server_config_files(&conf, NET_DHCP_CONFIGURE_OFF);
    }

    if (1 == VLIBCFileIsRegular(kIfcfgGbr)) {
        // Both keys in one rewrite: the network scripts never see the new
        // address with the old mask.
        VLIBC_SZHASH *pSet = VLIBCSzHashAlloc(0);
        bool ok = nullptr != pSet && VLIBCSzHashSetValue(&pSet, "IPADDR", conf.szRouter) >= 0 &&
                  VLIBCSzHashSetValue(&pSet, "NETMASK", szMask) >= 0 &&
                  VLIBCFileSetKeys(kIfcfgGbr, pSet, nullptr, NET_IFCFG_FORMAT) >= 0;
        VLIBCSzHashFree(pSet);
        if (!ok) {
            VLOG(LOG_ERR, "Failed to set key[%s] in [%s].", "IPADDR", kIfcfgGbr);
            VLOG(LOG_ERR, "Failed to set key[%s] in [%s].", "NETMASK", kIfcfgGbr);
        }
    } else {
        NET_ADDR_CONF addrConf;
        memset(&addrConf, 0, sizeof addrConf);
        addrConf.blDhcp = 0;
        addrConf.blOnBoot = 0;
        (void)snprintf(addrConf.szIP, sizeof addrConf.szIP, "%s", conf.szRouter);
        (void)snprintf(addrConf.szNetmask, sizeof addrConf.szNetmask, "%s", szMask);
        NET_BRIDGE_CONF bridge;
        memset(&bridge, 0, sizeof bridge);
        bridge.kind = NET_BRIDGE_KIND_GUEST;
        (void)snprintf(bridge.szName, sizeof bridge.szName, "%s", "gbr");
        (void)snprintf(bridge.szMember, sizeof bridge.szMember, "%s", "gwlan");
        if (net_set_bridge_config(&addrConf, &bridge) < 0) {
            VLOG(LOG_ERR, "Failed to set ifcfg-gbr");
        }
    }
    return 0;
}
