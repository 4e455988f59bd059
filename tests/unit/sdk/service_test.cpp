// Firewall service records and their section files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fixture_root.h"
#include "vexo_service.h"

namespace {

// Composes port info, turns it into a section and checks that the dst.ports text parses back to
// the same fields. For example, BOTH with range 6881..6889 gives "6881:6889/tcp,udp". The refused
// inputs are an end below the start (80, 79), port 0, 65536 as a start or range end, and protocol
// 4.
TEST(ServiceComposePortInfo, SinglePortsAndRanges) {
    struct Case {
        int32_t forward, protocol, range;
        uint32_t start, end;
        int rc;
        // Null for the cases where composing must fail, since no section is built for them.
        const char *dst;  // dst.ports of the composed section
    };
    const Case cases[] = {
        {1, SERVICE_PROTO_UDP, 0, 69, 0, 0, "69/udp"},
        {0, SERVICE_PROTO_TCP, 0, 22, 99, 0, "22/tcp"},  // end ignored for one port
        {0, SERVICE_PROTO_BOTH, 1, 6881, 6889, 0, "6881:6889/tcp,udp"},
        {0, SERVICE_PROTO_TCP, 1, 80, 79, -1, nullptr},
        {0, SERVICE_PROTO_TCP, 0, 0, 0, -1, nullptr},
        {0, SERVICE_PROTO_TCP, 0, 65536, 0, -1, nullptr},
        {0, SERVICE_PROTO_TCP, 1, 1, 65536, -1, nullptr},
        {0, 4, 0, 80, 0, -1, nullptr},
    };
    for (const Case &c : cases) {
        SERVICE_PORT_INFO port;
        EXPECT_EQ(service_compose_port_info(c.forward, c.protocol, c.range, c.start, c.end, &port), c.rc) << c.start;
        // A refused compose leaves nothing defined in port, so the section and round-trip checks
        // run only for accepted cases.
        if (0 != c.rc) {
            continue;
        }
        EXPECT_EQ(port.blPortForward, c.forward);
        EXPECT_EQ(port.protocol, c.protocol);
        SERVICE_SECTION_INFO s;
        // The name and text arguments are short placeholders; only szDstPorts is checked here.
        ASSERT_EQ(service_compose_section_info("S", "t", "sec", "k", "d", "sec", "dk", &port, &s), 0);
        EXPECT_STREQ(s.szDstPorts, c.dst);
        SERVICE_PORT_INFO back;
        // Parsing the composed text must give back protocol, start, end and range flag unchanged,
        // so compose and parse must agree on the format.
        ASSERT_EQ(service_parse_ports(s.szDstPorts, &back), 0);
        EXPECT_EQ(back.protocol, port.protocol);
        EXPECT_EQ(back.startPort, port.startPort);
        EXPECT_EQ(back.endPort, port.endPort);
        EXPECT_EQ(back.blRange, port.blRange);
    }
    // A null output pointer is refused even when every port argument is valid.
    EXPECT_EQ(service_compose_port_info(1, SERVICE_PROTO_UDP, 0, 69, 0, nullptr), -1);
}

// Each of these must return -1: a double quote in the title, a newline in a key, brackets in the
// name, an empty name, a 300-character title, and a null port.
TEST(ServiceComposeSectionInfo, RefusesTextsThatBreakTheLine) {
    SERVICE_PORT_INFO port;
    ASSERT_EQ(service_compose_port_info(1, SERVICE_PROTO_UDP, 0, 69, 0, &port), 0);
    SERVICE_SECTION_INFO s;
    EXPECT_EQ(service_compose_section_info("TFTP", "a\"b", "f", "k", "d", "f", "k", &port, &s), -1);
    EXPECT_EQ(service_compose_section_info("TFTP", "t", "f", "k\n", "d", "f", "k", &port, &s), -1);
    EXPECT_EQ(service_compose_section_info("[x]", "t", "f", "k", "d", "f", "k", &port, &s), -1);
    EXPECT_EQ(service_compose_section_info("", "t", "f", "k", "d", "f", "k", &port, &s), -1);
    EXPECT_EQ(service_compose_section_info("TFTP", std::string(300, 't').c_str(), "f", "k", "d", "f", "k", &port, &s),
              -1);
    EXPECT_EQ(service_compose_section_info("TFTP", "t", "f", "k", "d", "f", "k", nullptr, &s), -1);
}

// Creates the services.d directory and composes the forwarded UDP 69 TFTP section that both tests
// store.
class ServiceConf : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIXTURE_ROOT();
        root.Mkdirs("/usr/vexo/etc/services.d");
        SERVICE_PORT_INFO port;
        ASSERT_EQ(service_compose_port_info(1, SERVICE_PROTO_UDP, 0, 69, 0, &port), 0);
        ASSERT_EQ(service_compose_section_info("TFTP", "TFTP", "firewall", "firewall_service_opt_tftp", "TFTP",
                                               "firewall", "firewall_service_desc_tftp", &port, &tftp),
                  0);
    }
    FixtureRoot root;
    // Filled in SetUp with section "firewall" and keys for the title and the description.
    SERVICE_SECTION_INFO tftp;
};

TEST_F(ServiceConf, StoredServiceReadsBackAsOneTftpServiceOnUdp69) {
    // The file holds two [TFTP] sections around [Other], so storing must leave one [TFTP] and
    // [Other] as it was.
    root.Write("/usr/vexo/etc/services.d/vexo_tftpsys.sc", "[TFTP]\ntitle=\"old\"\n[Other]\ntitle=\"o\"\n[TFTP]\n");
    // Both start at -1, so the assertions pass only if the calls inside IN_ROOT actually ran and
    // returned 0.
    int rc[2] = {-1, -1};
    SERVICE_SECTION_INFO back;
    memset(&back, 0, sizeof back);
    IN_ROOT(root, {
        rc[0] = service_conf_section_set("vexo_tftpsys.sc", &tftp);
        rc[1] = service_conf_section_get("vexo_tftpsys.sc", "TFTP", &back);
    });
    ASSERT_EQ(rc[0], 0);
    ASSERT_EQ(rc[1], 0);
    const std::string text = root.Read("/usr/vexo/etc/services.d/vexo_tftpsys.sc");
    size_t first = text.find("[TFTP]");
    EXPECT_NE(first, std::string::npos);
    // A second search starting after the first hit must find nothing: the duplicate section is
    // gone.
    EXPECT_EQ(text.find("[TFTP]", first + 1), std::string::npos) << text;
    EXPECT_NE(text.find("[Other]\ntitle=\"o\"\n"), std::string::npos) << text;
    EXPECT_STREQ(back.szName, "TFTP");
    EXPECT_STREQ(back.szTitle, "TFTP");
    // The key reads back as section and key joined by a colon, "firewall" plus ":" plus
    // "firewall_service_opt_tftp".
    EXPECT_STREQ(back.szTitleKey, "firewall:firewall_service_opt_tftp");
    EXPECT_STREQ(back.szDesc, "TFTP");
    EXPECT_STREQ(back.szDescKey, "firewall:firewall_service_desc_tftp");
    EXPECT_EQ(back.blPortForward, 1);
    SERVICE_PORT_INFO port;
    ASSERT_EQ(service_parse_ports(back.szDstPorts, &port), 0);
    EXPECT_EQ(port.protocol, SERVICE_PROTO_UDP);
    EXPECT_EQ(port.blRange, 0);
    EXPECT_EQ(port.startPort, 69u);
    // No source ports were given to compose, yet the stored section reads back with the full
    // 1:65535 range on the same protocol.
    EXPECT_STREQ(back.szSrcPorts, "1:65535/udp");
}

TEST_F(ServiceConf, NewFileAndFailures) {
    // rc[0] starts at -1 so that success has to be set by the call. The others start at 0 so that
    // each failure has to be set too. err saves errno right after each call, because the next call
    // may overwrite it.
    int rc[5] = {-1, 0, 0, 0, 0};
    int err[4] = {0, 0, 0, 0};
    SERVICE_SECTION_INFO back;
    // The calls run in order inside the root: a new file, a name that climbs out with "..", an
    // empty name and a missing section. The directory is then renamed and a store is attempted
    // again.
    IN_ROOT(root, {
        rc[0] = service_conf_section_set("new.sc", &tftp);
        rc[1] = service_conf_section_set("../evil.sc", &tftp);
        err[0] = errno;
        rc[2] = service_conf_section_set("", &tftp);
        err[1] = errno;
        rc[3] = service_conf_section_get("new.sc", "SSH", &back);
        err[2] = errno;
        // The directory is missing: the file cannot be written.
        rename("/usr/vexo/etc/services.d", "/usr/vexo/etc/moved");
        rc[4] = service_conf_section_set("vexo_tftpsys.sc", &tftp);
        err[3] = errno;
    });
    EXPECT_EQ(rc[0], 0);
    // The new file is read at the renamed path because the directory was moved after it was
    // written. Position 0 means the file starts with the section header.
    EXPECT_EQ(root.Read("/usr/vexo/etc/moved/new.sc").find("[TFTP]\n"), 0u);
    EXPECT_EQ(rc[1], -1);
    EXPECT_EQ(err[0], EINVAL);
    // The refused "../evil.sc" must not have created a file one level above services.d.
    EXPECT_FALSE(root.Exists("/usr/vexo/etc/evil.sc"));
    EXPECT_EQ(rc[2], -1);
    EXPECT_EQ(err[1], EINVAL);
    EXPECT_EQ(rc[3], -1);
    EXPECT_EQ(err[2], ENOENT);
    EXPECT_EQ(rc[4], -1);
    // Only a nonzero errno is required for the missing directory, not a particular value.
    EXPECT_NE(err[3], 0);
}

}  // namespace
