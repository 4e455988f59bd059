// The files the network SDK writes: DHCP server files, interface files and
// the static DNS server list, each over a fixture tree used as root.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture_root.h"
#include "vexo_net.h"

namespace {

// Whether a forked child runs at all: under some user-mode emulators every
// forked child dies before running a line, and the SDK's programs with it.
bool ForkWorks() {
    // The child exits at once with 42, and fork counts as working only when that exact normal exit
    // is reaped.
    pid_t pid = fork();
    if (0 == pid) {
        _exit(42);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && 42 == WEXITSTATUS(status);
}

// The programs the SDK starts, as busybox applets inside the tree, and the
// /dev/null their standard streams go to.
bool AddPrograms(const FixtureRoot &root) {
    root.Mkdirs("/bin");
    root.Mkdirs("/dev");
    std::string cmd = "cp /bin/busybox '" + root.Host("/bin/busybox") + "'";
    // Returns false, which skips the fixture, when the host has no executable /bin/busybox or the
    // copy into the tree fails.
    if (0 != access("/bin/busybox", X_OK) || 0 != system(cmd.c_str())) {
        return false;
    }
    for (const char *applet : {"mkdir", "cp", "sh"}) {
        // Relative links named mkdir, cp and sh point at the copied busybox, which picks its
        // applet from the name it is run under.
        if (0 != symlink("busybox", root.Host(std::string("/bin/") + applet).c_str())) {
            return false;
        }
    }
    // Major 1, minor 3 are the Linux device numbers of /dev/null, and a failed mknod skips the
    // tests.
    return 0 == mknod(root.Host("/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
}

// A guest configuration on interface gbr with tag gbr, whose rendering is kGuestConf. szDomain and
// szDns2 stay empty, so no domain line and no second server appear.
NET_DHCP_SERVER_CONF GuestConf() {
    NET_DHCP_SERVER_CONF c;
    memset(&c, 0, sizeof c);
    snprintf(c.szIfName, sizeof c.szIfName, "gbr");
    snprintf(c.szTag, sizeof c.szTag, "gbr");
    snprintf(c.szRangeStart, sizeof c.szRangeStart, "10.0.1.2");
    snprintf(c.szRangeEnd, sizeof c.szRangeEnd, "10.0.1.254");
    snprintf(c.szNetmask, sizeof c.szNetmask, "255.255.255.0");
    c.leaseSeconds = 86400;
    snprintf(c.szRouter, sizeof c.szRouter, "10.0.1.1");
    snprintf(c.szDns1, sizeof c.szDns1, "10.0.1.1");
    return c;
}

// The dhcp-range line carries the tag, start, end, mask and lease seconds, and the router and DNS
// options follow under the same tag.
const char kGuestConf[] =
    "interface=gbr\n"
    "dhcp-range=set:gbr,10.0.1.2,10.0.1.254,255.255.255.0,86400\n"
    "dhcp-option=tag:gbr,option:router,10.0.1.1\n"
    "dhcp-option=tag:gbr,option:dns-server,10.0.1.1\n";

class NetFiles : public ::testing::Test {
protected:
    // The fixture root is required first, then a working fork, then busybox, so each missing
    // prerequisite skips the test before any directory is made.
    void SetUp() override {
        REQUIRE_FIXTURE_ROOT();
        if (!ForkWorks()) {
            GTEST_SKIP() << "forked children crash here (user-mode emulator)";
        }
        if (!AddPrograms(root)) {
            GTEST_SKIP() << "busybox-static (/bin/busybox) is needed for the programs the SDK runs";
        }
        root.Mkdirs("/etc/sysconfig/network-scripts");
    }
    FixtureRoot root;
};

TEST_F(NetFiles, DhcpServerModes) {
    NET_DHCP_SERVER_CONF conf = GuestConf();
    int rc = -1;
    // Configured but off: the configuration and enable="no".
    IN_ROOT(root, rc = net_set_dhcp_server_config_files(&conf, NET_DHCP_CONFIGURE_OFF));
    // Success here is 1, not 0. The files sit under /etc/dhcpd named after the interface and tag,
    // here dhcpd-gbr-gbr.conf and dhcpd-gbr-gbr.info.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.info"), "enable=\"no\"\n");
    EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.conf"), kGuestConf);

    // Enabling writes the configuration again, so an existing .conf is replaced by the text built
    // from conf.
    root.Write("/etc/dhcpd/dhcpd-gbr-gbr.conf", "old\n");
    IN_ROOT(root, rc = net_set_dhcp_server_config_files(&conf, NET_DHCP_ENABLE));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.info"), "enable=\"yes\"\n");
    EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.conf"), kGuestConf);

    // Disabling rewrites only the information file.
    root.Write("/etc/dhcpd/dhcpd-gbr-gbr.conf", "old\n");
    IN_ROOT(root, rc = net_set_dhcp_server_config_files(&conf, NET_DHCP_DISABLE));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.info"), "enable=\"no\"\n");
    EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.conf"), "old\n");

    // Mode 3 is none of the three modes used above: the call returns 0 and the information file
    // keeps enable="no".
    IN_ROOT(root, rc = net_set_dhcp_server_config_files(&conf, 3));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.info"), "enable=\"no\"\n");
}

TEST_F(NetFiles, DhcpServerConfigurationBeforeTheSwitch) {
    // The configuration cannot be replaced (a directory stands in its way):
    // the server is not switched on over it.
    root.Mkdirs("/etc/dhcpd/dhcpd-gbr-gbr.conf");
    root.Write("/etc/dhcpd/dhcpd-gbr-gbr.info", "enable=\"no\"\n");
    NET_DHCP_SERVER_CONF conf = GuestConf();
    int rc = -1;
    IN_ROOT(root, rc = net_set_dhcp_server_config_files(&conf, NET_DHCP_ENABLE));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.info"), "enable=\"no\"\n");
}

TEST_F(NetFiles, DhcpServerDomainAndSecondDnsServer) {
    NET_DHCP_SERVER_CONF conf = GuestConf();
    snprintf(conf.szIfName, sizeof conf.szIfName, "lbr0");
    snprintf(conf.szTag, sizeof conf.szTag, "lan");
    // A domain adds a domain-search option before the DNS line, and a second server joins the
    // dns-server option after a comma. The file name follows the new interface and tag,
    // dhcpd-lbr0-lan.conf.
    snprintf(conf.szDomain, sizeof conf.szDomain, "home.example");
    snprintf(conf.szDns2, sizeof conf.szDns2, "8.8.8.8");
    int rc = -1;
    IN_ROOT(root, rc = net_set_dhcp_server_config_files(&conf, NET_DHCP_ENABLE));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-lbr0-lan.conf"),
              "interface=lbr0\n"
              "dhcp-range=set:lan,10.0.1.2,10.0.1.254,255.255.255.0,86400\n"
              "dhcp-option=tag:lan,option:router,10.0.1.1\n"
              "dhcp-option=tag:lan,option:domain-search,home.example\n"
              "dhcp-option=tag:lan,option:dns-server,10.0.1.1,8.8.8.8\n");
}

TEST_F(NetFiles, DhcpServerRefusesUnusableValuesAndKeepsOldFiles) {
    root.Write("/etc/dhcpd/dhcpd-gbr-gbr.conf", "old\n");
    root.Write("/etc/dhcpd/dhcpd-gbr-gbr.info", "enable=\"yes\"\n");
    struct Case {
        const char *name;
        void (*spoil)(NET_DHCP_SERVER_CONF *);
    };
    // Each case spoils one field of a good configuration: a line break would start a line of its
    // own in the file, and a slash would lead the file name out of /etc/dhcpd. An empty tag or
    // router leaves a needed value out, and every case must return 0 and leave both old files
    // unchanged.
    const Case cases[] = {
        {"line break in domain", [](NET_DHCP_SERVER_CONF *c) { snprintf(c->szDomain, 64, "a\ndhcp-script=/x"); }},
        {"slash in interface", [](NET_DHCP_SERVER_CONF *c) { snprintf(c->szIfName, 64, "../gbr"); }},
        {"empty tag", [](NET_DHCP_SERVER_CONF *c) { c->szTag[0] = '\0'; }},
        {"empty router", [](NET_DHCP_SERVER_CONF *c) { c->szRouter[0] = '\0'; }},
    };
    for (const Case &c : cases) {
        NET_DHCP_SERVER_CONF conf = GuestConf();
        c.spoil(&conf);
        int rc = -1;
        IN_ROOT(root, rc = net_set_dhcp_server_config_files(&conf, NET_DHCP_ENABLE));
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.conf"), "old\n") << c.name;
        EXPECT_EQ(root.Read("/etc/dhcpd/dhcpd-gbr-gbr.info"), "enable=\"yes\"\n") << c.name;
    }
    int rc = -1;
    // A null configuration also returns 0.
    IN_ROOT(root, rc = net_set_dhcp_server_config_files(nullptr, NET_DHCP_ENABLE));
    EXPECT_EQ(rc, 0);
}

TEST_F(NetFiles, DhcpServerDirectoryCannotBeMade) {
    // A regular file at /etc/dhcpd keeps the directory from being made: the call returns 0 and
    // that file is left as it was.
    root.Write("/etc/dhcpd", "a file\n");
    NET_DHCP_SERVER_CONF conf = GuestConf();
    int rc = -1;
    IN_ROOT(root, rc = net_set_dhcp_server_config_files(&conf, NET_DHCP_ENABLE));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(root.Read("/etc/dhcpd"), "a file\n");
}

// Builds a bridge description of the given kind, name and member, with every other field zeroed.
NET_BRIDGE_CONF Bridge(int32_t kind, const char *name, const char *member) {
    NET_BRIDGE_CONF b;
    memset(&b, 0, sizeof b);
    b.kind = kind;
    snprintf(b.szName, sizeof b.szName, "%s", name);
    snprintf(b.szMember, sizeof b.szMember, "%s", member);
    return b;
}

TEST_F(NetFiles, BridgeConfigByKind) {
    // The old file holds every key any kind writes, with other values. The expected texts
    // therefore show the new file written whole rather than merged, and the old one is kept as
    // ifcfg-br1.saved.
    const std::string old =
        "DEVICE=x\nTYPE=old\nPRIMARY=eth9\nBRIDGE=br9\nLOCAL_LAN=yes\nMTU=1500\n"
        "IPADDR=1.2.3.4\nNETMASK=255.0.0.0\n";
    struct Case {
        int32_t kind;
        bool dhcp;
        const char *expected;
    };
    // Plain writes neither TYPE nor PRIMARY, bridge and guest write TYPE=bridge with the member as
    // PRIMARY, guest adds LOCAL_LAN=yes, and member writes the member as BRIDGE. With DHCP, IPADDR
    // and NETMASK are left out and BOOTPROTO is dhcp; otherwise both are written and BOOTPROTO is
    // static.
    const Case cases[] = {
        {NET_BRIDGE_KIND_PLAIN, false,
         "DEVICE=br1\nMTU=1500\nIPADDR=192.168.5.1\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n"},
        {NET_BRIDGE_KIND_BRIDGE, true, "DEVICE=br1\nTYPE=bridge\nPRIMARY=eth1\nMTU=1500\nBOOTPROTO=dhcp\nONBOOT=yes\n"},
        {NET_BRIDGE_KIND_GUEST, false,
         "DEVICE=br1\nTYPE=bridge\nPRIMARY=eth1\nLOCAL_LAN=yes\nMTU=1500\nIPADDR=192.168.5.1\n"
         "NETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n"},
        {NET_BRIDGE_KIND_MEMBER, true, "DEVICE=br1\nBRIDGE=eth1\nMTU=1500\nBOOTPROTO=dhcp\nONBOOT=yes\n"},
    };
    for (const Case &c : cases) {
        root.Write("/etc/sysconfig/network-scripts/ifcfg-br1", old);
        NET_ADDR_CONF addr;
        memset(&addr, 0, sizeof addr);
        addr.blDhcp = c.dhcp ? 1 : 0;
        addr.blOnBoot = 1;
        snprintf(addr.szIP, sizeof addr.szIP, "192.168.5.1");
        snprintf(addr.szNetmask, sizeof addr.szNetmask, "255.255.255.0");
        NET_BRIDGE_CONF bridge = Bridge(c.kind, "br1", "eth1");
        int rc = -1;
        IN_ROOT(root, rc = net_set_bridge_config(&addr, &bridge));
        EXPECT_EQ(rc, 0) << c.kind;
        EXPECT_EQ(root.Read("/etc/sysconfig/network-scripts/ifcfg-br1"), c.expected) << c.kind;
        EXPECT_EQ(root.Read("/etc/sysconfig/network-scripts/ifcfg-br1.saved"), old) << c.kind;
    }
}

TEST_F(NetFiles, BridgeConfigRefusals) {
    const std::string old = "DEVICE=br1\n";
    root.Write("/etc/sysconfig/network-scripts/ifcfg-br1", old);
    NET_ADDR_CONF addr;
    memset(&addr, 0, sizeof addr);
    // The bridge is otherwise valid, so this address alone must make the first call fail.
    snprintf(addr.szIP, sizeof addr.szIP, "10.0.0.1 x");  // a shell would split it
    snprintf(addr.szNetmask, sizeof addr.szNetmask, "255.0.0.0");
    NET_BRIDGE_CONF bridge = Bridge(NET_BRIDGE_KIND_BRIDGE, "br1", "eth1");
    // Kind 5 lies outside the four kinds used in BridgeConfigByKind.
    NET_BRIDGE_CONF wrongKind = Bridge(5, "br1", "eth1");
    NET_BRIDGE_CONF badName = Bridge(NET_BRIDGE_KIND_BRIDGE, "../br1", "eth1");
    NET_BRIDGE_CONF badMember = Bridge(NET_BRIDGE_KIND_BRIDGE, "br1", "eth1;reboot");
    NET_BRIDGE_CONF longName = Bridge(NET_BRIDGE_KIND_BRIDGE, "br1", "eth1");
    // With no NUL in the field, the name cannot be read as a string, and the call is expected to
    // refuse it.
    memset(longName.szName, 'b', sizeof longName.szName);  // 54 characters, no end
    int rc[6] = {0, 0, 0, 0, 0, 0};
    // Runs all six calls in one IN_ROOT block. Each must return -1 with neither the file changed
    // nor a .saved copy made, so refusal comes before the backup.
    IN_ROOT(root, {
        rc[0] = net_set_bridge_config(&addr, &bridge);
        rc[1] = net_set_bridge_config(nullptr, &wrongKind);
        rc[2] = net_set_bridge_config(nullptr, &badName);
        rc[3] = net_set_bridge_config(nullptr, &badMember);
        rc[4] = net_set_bridge_config(nullptr, &longName);
        rc[5] = net_set_bridge_config(nullptr, nullptr);
    });
    for (int r : rc) {
        EXPECT_EQ(r, -1);
    }
    EXPECT_EQ(root.Read("/etc/sysconfig/network-scripts/ifcfg-br1"), old);
    EXPECT_FALSE(root.Exists("/etc/sysconfig/network-scripts/ifcfg-br1.saved"));
}

TEST_F(NetFiles, DnsServersValidatedAndWrittenWhole) {
    struct Case {
        std::vector<const char *> servers;
        int rc;
        const char *expected;  // null: file unchanged
    };
    // Accepted servers are written one per line as nameserver, a tab and the address, IPv6
    // included. A word after a space, a line break, a host name, an empty list and a list of four
    // are each refused, and the old file stays.
    const Case cases[] = {
        {{"8.8.8.8"}, 0, "nameserver\t8.8.8.8\n"},
        {{"2001:db8::53", "9.9.9.9"}, 0, "nameserver\t2001:db8::53\nnameserver\t9.9.9.9\n"},
        {{"8.8.8.8", "8.8.4.4 rotate"}, -1, nullptr},
        {{"8.8.8.8\noptions ndots:9"}, -1, nullptr},
        {{"dns.example.com"}, -1, nullptr},
        {{}, -1, nullptr},
        {{"1.1.1.1", "1.0.0.1", "9.9.9.9", "8.8.8.8"}, -1, nullptr},
    };
    for (const Case &c : cases) {
        root.Write("/etc/resolv.conf.static", "nameserver\told\n");
        // rc starts at 1, a value no case expects, so a call that never sets it shows.
        int rc = 1;
        IN_ROOT(root, rc = net_dns_set(c.servers.data(), static_cast<int>(c.servers.size())));
        EXPECT_EQ(rc, c.rc) << (c.servers.empty() ? "" : c.servers[0]);
        EXPECT_EQ(root.Read("/etc/resolv.conf.static"), c.expected ? c.expected : "nameserver\told\n");
    }
    // No /etc: nothing can be written.
    FixtureRoot bare;
    const char *one[] = {"8.8.8.8"};
    int rc = 0;
    IN_ROOT(bare, rc = net_dns_set(one, 1));
    EXPECT_EQ(rc, -1);
}

}  // namespace
