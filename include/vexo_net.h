// Network settings of the appliance: IPv4 address and net mask checks, the
// DHCP server files of an interface, the interface (bridge) files under
// "/etc/sysconfig/network-scripts" and the static DNS server list.
#pragma once

#include <cstddef>
#include <cstdint>

// Interface files: key-value files, one per interface, "KEY=value" lines
// without quotes (network scripts source them).
#define NET_IFCFG_PATTERN "/etc/sysconfig/network-scripts/ifcfg-%s"
#define NET_IFCFG_FORMAT "%s=%s\n"
// DHCP server files of an interface and tag.
#define NET_DHCPD_DIR "/etc/dhcpd"
#define NET_DHCPD_PREFIX "/etc/dhcpd/dhcpd"
#define NET_DHCPD_INFO_PATTERN "%s-%s-%s.info"
#define NET_DHCPD_CONF_PATTERN "%s-%s-%s.conf"
// The static DNS server list.
#define NET_RESOLV_STATIC_FILE "/etc/resolv.conf.static"

enum : uint32_t {
    NET_IP_TEXT_MAX = 31,      // longest address text the checks accept
    NET_IP_SIZE = 20,          // buffer of one IPv4 address or mask text
    NET_IFNAME_MAX = 53,       // longest bridge name of an interface file
    NET_DHCP_VALUE_SIZE = 64,  // buffer of each DHCP server value
    NET_DNS_MAX_SERVERS = 3,   // servers net_dns_set writes at most
};

// Splits an IPv4 text of at most 31 characters into numbers separated by
// single dots; each number is read with automatic base (0x.. hexadecimal,
// 0.. octal, decimal otherwise) and must fit in 32 bits. Anything after a
// fourth number (or any other character) makes the split fail.
// Returns the number of numbers stored in aParts (4 for a well-formed
// address); -1 for a null argument, an empty or longer text, a character that
// is not part of a number or a single dot, or a number above 0xFFFFFFFF.
int net_ip_split(const char *szIP, uint32_t aParts[4]);

// 1 when szIP is a host address: four numbers, the first from 1 to 223 and
// not 127, the others at most 255. 0 otherwise (also for null).
int net_ip_is_valid(const char *szIP);

// 1 when szMask is a net mask: four numbers of at most 255 forming one run
// of one bits from the top, at least one bit long. On success szMask is
// rewritten in canonical "%d.%d.%d.%d" form (it always fits in cbMask bytes
// when cbMask >= 16). 0 otherwise, szMask untouched (also for null or a
// buffer too small for the canonical form).
int net_netmask_is_valid(char *szMask, size_t cbMask);

// The address as a 32-bit number, first number in the top byte; -1 when
// szIP does not split into four numbers of at most 255 (*pAddr untouched).
int net_ip_to_u32(const char *szIP, uint32_t *pAddr);

// Writes addr as "%d.%d.%d.%d" (top byte first). Returns the length; -1 when
// szOut is null or too small (szOut then empty when cbOut > 0).
int net_ip_from_u32(uint32_t addr, char *szOut, size_t cbOut);

// 1 when szIP is an IPv4 (dotted decimal) or IPv6 address, else 0.
int net_ip_is_valid_v4_or_v6(const char *szIP);

// DHCP server configuration of one interface (all texts NUL-terminated;
// empty szDomain and szDns2 mean none).
struct NET_DHCP_SERVER_CONF {
    char szIfName[NET_DHCP_VALUE_SIZE];  // interface the server listens on
    char szTag[NET_DHCP_VALUE_SIZE];     // tag of its range and options
    char szRangeStart[NET_IP_SIZE];
    char szRangeEnd[NET_IP_SIZE];
    char szNetmask[NET_IP_SIZE];
    int32_t leaseSeconds;
    char szRouter[NET_IP_SIZE];
    char szDomain[NET_DHCP_VALUE_SIZE];
    char szDns1[NET_DHCP_VALUE_SIZE];
    char szDns2[NET_DHCP_VALUE_SIZE];
};

// What net_set_dhcp_server_config_files writes.
enum : int {
    NET_DHCP_DISABLE = 0,        // only the information file: enable="no"
    NET_DHCP_ENABLE = 1,         // the configuration, then enable="yes"
    NET_DHCP_CONFIGURE_OFF = 2,  // the configuration, then enable="no"
};

// Writes the DHCP server files of pConf->szIfName and pConf->szTag:
// "/etc/dhcpd" is made (/bin/mkdir -p); unless mode is NET_DHCP_DISABLE,
// "/etc/dhcpd/dhcpd-<if>-<tag>.conf" is replaced by the interface, range,
// router, domain and DNS server lines (dnsmasq syntax); then
// "/etc/dhcpd/dhcpd-<if>-<tag>.info" gets the single line enable="yes"
// (NET_DHCP_ENABLE) or enable="no". Each file is replaced whole or not at
// all, the configuration before the switch, so a stop in between never
// leaves a server switched on over an old configuration.
// Returns 1 on success; 0 when the directory or a file cannot be written,
// mode is unknown or pConf is unusable (null, an empty, '/'-holding or
// line-breaking value), each logged.
int net_set_dhcp_server_config_files(const NET_DHCP_SERVER_CONF *pConf, int mode);

// Kinds of interface a bridge file describes.
enum : int32_t {
    NET_BRIDGE_KIND_PLAIN = 1,   // a plain interface: no TYPE, PRIMARY, BRIDGE
    NET_BRIDGE_KIND_BRIDGE = 2,  // a bridge over PRIMARY
    NET_BRIDGE_KIND_GUEST = 3,   // the guest bridge over PRIMARY (LOCAL_LAN=yes)
    NET_BRIDGE_KIND_MEMBER = 4,  // an interface enslaved to BRIDGE
};

// Address settings of an interface.
struct NET_ADDR_CONF {
    int32_t blDhcp;    // 1: BOOTPROTO=dhcp; 0: static IPADDR/NETMASK
    int32_t blOnBoot;  // ONBOOT=yes / no
    char szIP[NET_IP_SIZE];
    char szNetmask[NET_IP_SIZE];
};

// A bridge (or member) interface.
struct NET_BRIDGE_CONF {
    int32_t kind;                        // NET_BRIDGE_KIND_*
    char szName[NET_IFNAME_MAX + 1];     // the interface the file is for
    char szMember[NET_DHCP_VALUE_SIZE];  // PRIMARY (kinds 2, 3) or BRIDGE (kind 4)
};

// Updates "/etc/sysconfig/network-scripts/ifcfg-<name>" in one rewrite:
// DEVICE, TYPE/PRIMARY/BRIDGE by kind, LOCAL_LAN for the guest bridge and,
// when pAddr is given, ONBOOT and the static or DHCP address keys; keys the
// kind does not use are removed. An existing file is first copied to
// "<file>.saved". Values are written bare ("KEY=value").
// Returns 0; -1 for a null bridge, an unknown kind (logged), a name that is
// empty, longer than 53 characters or holds '/', a value a shell would not
// read back as written, or a failed update (file unchanged).
int net_set_bridge_config(const NET_ADDR_CONF *pAddr, const NET_BRIDGE_CONF *pBridge);

// Makes aszServers[0..cServers-1] the system's static DNS servers:
// "/etc/resolv.conf.static" is replaced (through "<file>.XXXXXX") by one
// "nameserver\t%s\n" line per server. Every server must be an IPv4 or IPv6
// address.
// Returns 0; -1 when cServers is not 1..3, a server is null or not an
// address (nothing written), or the file cannot be replaced (unchanged).
int net_dns_set(const char *const aszServers[], int cServers);
