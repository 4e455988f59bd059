// The IPv4 address and mask checks of the network SDK.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vexo_net.h"

namespace {

TEST(NetIpSplit, AutomaticBaseAndStrictSeparators) {
    struct Case {
        const char *text;
        int count;
        std::vector<uint32_t> parts;
    };
    // Each part takes its base from its prefix: 0x or 0X gives hexadecimal, a leading 0 gives
    // octal, and anything else is decimal, so 0xC0 is 192 and 0250 is 2*64 + 5*8 = 168. Up to four
    // dot-separated parts come back with their count, and empty parts, signs, spaces, stray
    // characters and values above 32 bits give -1. A 30-character text is parsed, while a
    // 33-character one is refused whole rather than cut.
    const Case cases[] = {
        {"192.168.1.1", 4, {192, 168, 1, 1}},
        {"0xC0.0250.0x1.01", 4, {192, 168, 1, 1}},  // hexadecimal, octal
        {"0XFF.0.00.0", 4, {255, 0, 0, 0}},
        {"10.1", 2, {10, 1}},
        {"4294967295", 1, {4294967295u}},
        {"4294967296", -1, {}},  // beyond 32 bits
        {"0x100000000", -1, {}},
        {"1.2.3.4.5", -1, {}},  // anything after the fourth number
        {"1.2.3.4.", -1, {}},
        {"1..2.3", -1, {}},
        {".1.2.3", -1, {}},
        {"1.2.3.4 ", -1, {}},
        {" 1.2.3.4", -1, {}},
        {"+1.2.3.4", -1, {}},
        {"-1.2.3.4", -1, {}},
        {"1.2.3.08", -1, {}},  // 8 is no octal digit
        {"1.2.3.0x", -1, {}},
        {"1.2.3.4x", -1, {}},
        {"", -1, {}},
        {"0000000000000000000000000001.2", 2, {1, 2}},  // 30 characters
        {"00000000000000000000000000001.2.3", -1, {}},  // 33: refused, not cut
    };
    for (const Case &c : cases) {
        uint32_t parts[4] = {7, 7, 7, 7};
        int n = net_ip_split(c.text, parts);
        EXPECT_EQ(n, c.count) << c.text;
        // Only the first n parts are compared, so with n = -1 the loop does not run.
        for (int i = 0; i < n && i < 4; ++i) {
            EXPECT_EQ(parts[i], c.parts[static_cast<size_t>(i)]) << c.text << " #" << i;
        }
    }
    uint32_t parts[4];
    EXPECT_EQ(net_ip_split(nullptr, parts), -1);
    EXPECT_EQ(net_ip_split("1.2.3.4", nullptr), -1);
}

TEST(NetIpIsValid, HostAddresses) {
    const std::pair<const char *, int> cases[] = {
        {"1.0.0.0", 1},    {"10.0.0.1", 1},  {"223.255.255.255", 1}, {"0xDF.0.0.1", 1}, {"0.1.2.3", 0},
        {"224.0.0.1", 0},  {"127.0.0.1", 0}, {"126.255.255.255", 1}, {"128.0.0.1", 1},  {"10.0.0.256", 0},
        {"10.256.0.1", 0}, {"10.0.0", 0},    {"10.0.0.1.1", 0},      {"", 0},           {"a.b.c.d", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(net_ip_is_valid(c.first), c.second) << c.first;
    }
    EXPECT_EQ(net_ip_is_valid(nullptr), 0);
}

TEST(NetNetmaskIsValid, ContiguousRunRewrittenCanonically) {
    struct Case {
        const char *text;
        int valid;
        const char *after;
    };
    // A mask is valid when its 32 bits are ones from the top followed by zeros, and not all zero.
    // A valid mask is rewritten in place in decimal, 0377 becoming 255, and an invalid one is left
    // as given.
    const Case cases[] = {
        {"255.255.255.0", 1, "255.255.255.0"},
        {"0xff.0xff.0xff.0", 1, "255.255.255.0"},
        {"0377.0377.0.0", 1, "255.255.0.0"},
        {"128.0.0.0", 1, "128.0.0.0"},
        {"255.255.255.255", 1, "255.255.255.255"},
        {"255.255.255.252", 1, "255.255.255.252"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"255.0.255.0", 0, "255.0.255.0"},
        {"255.255.255.1", 0, "255.255.255.1"},
        {"127.0.0.0", 0, "127.0.0.0"},
        {"256.0.0.0", 0, "256.0.0.0"},
        {"255.255.0", 0, "255.255.0"},
    };
    for (const Case &c : cases) {
        char buf[NET_IP_SIZE];
        snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(net_netmask_is_valid(buf, sizeof buf), c.valid) << c.text;
        EXPECT_STREQ(buf, c.after) << c.text;
    }
    EXPECT_EQ(net_netmask_is_valid(nullptr, 20), 0);
    char small[8] = "0xff.0";  // canonical "255.0.0.0" would not fit: untouched
    EXPECT_EQ(net_netmask_is_valid(small, sizeof small), 0);
}

TEST(NetIpU32, RoundTripTopByteFirst) {
    uint32_t addr = 0;
    ASSERT_EQ(net_ip_to_u32("192.168.1.200", &addr), 0);
    EXPECT_EQ(addr, 0xC0A801C8u);
    // A failed conversion leaves addr as it was.
    EXPECT_EQ(net_ip_to_u32("1.2.3.256", &addr), -1);
    EXPECT_EQ(addr, 0xC0A801C8u);
    char buf[NET_IP_SIZE];
    EXPECT_EQ(net_ip_from_u32(0xFFFFFFFFu, buf, sizeof buf), 15);
    EXPECT_STREQ(buf, "255.255.255.255");
    EXPECT_EQ(net_ip_from_u32(0x0A000101u, buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "10.0.1.1");
    char tiny[8];
    EXPECT_EQ(net_ip_from_u32(0x0A000101u, tiny, sizeof tiny), -1);
    EXPECT_STREQ(tiny, "");
}

TEST(NetIpIsValidV4OrV6, DottedDecimalOrIPv6Only) {
    // Unlike net_ip_is_valid, IPv4 must be plain dotted decimal here: leading zeros, hexadecimal
    // and anything after the address are refused. IPv6 forms pass, including one with an IPv4
    // tail.
    const std::pair<const char *, int> cases[] = {
        {"8.8.8.8", 1},
        {"2001:db8::1", 1},
        {"::1", 1},
        {"::ffff:10.0.0.1", 1},
        {"010.8.8.8", 0},
        {"0x8.8.8.8", 0},
        {"8.8.8", 0},
        {"8.8.8.8 ", 0},
        {"dns.example", 0},
        {"", 0},
        {"8.8.8.8\nnameserver 1.1.1.1", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(net_ip_is_valid_v4_or_v6(c.first), c.second) << c.first;
    }
    EXPECT_EQ(net_ip_is_valid_v4_or_v6(nullptr), 0);
}

}  // namespace
