// The versioned steps run at the end of the update and again at every
// first-boot stage with the same old build: each one's second run leaves its
// files as the first run left them. Where a step transforms values in place,
// the record of the upgrade it keeps beside them stops the second run, and
// only a record of the same build does.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "fixture_root.h"
#include "updt_config.h"

namespace {

using Files = std::map<std::string, std::string>;

struct Case {
    const char *name;
    int (*step)(void);
    Files files;
    bool transforms;    // a run for another upgrade changes the values again
    bool done = false;  // the files already hold what the step makes
};

const char kInfo[] = "/etc/vexoinfo.conf";

std::vector<Case> Cases() {
    const std::string warning =
        "unique=\"m\"\nusb_disk_warning_percent=\"1\"\nsdcard_warning_percent=\"2\"\n"
        "esata_disk_warning_percent=\"3\"\nusb_partition_warning_percent=\"10\"\n"
        "sdcard_partition_warning_percent=\"20\"\nesata_partition_warning_percent=\"30\"\n";
    return {
        {"UpdateWarningPercent", UpdateWarningPercent, {{kInfo, warning}}, true},
        {"UpdateDDNSPasswd",
         UpdateDDNSPasswd,
         {{"/etc/ddns.conf", "[Vexonic]\n\tusername=u1\n\tpasswd=Secret One\n[DynDNS]\n\tpasswd=two\n\tx=1\n"}},
         true},
        {"UpdateEventPassReEncrypt",
         UpdateEventPassReEncrypt,
         {{kInfo, "unique=\"m\"\neventpasscrypted=\"c2VjcmV0AA==\"\n"}},
         true},
        {"UpdateSmsPassReEncrypt",
         UpdateSmsPassReEncrypt,
         {{"/usr/vexo/etc/vexosms.conf", "[vexosms]\n\tuser=\"me\"\n\tpasswd=\"c2VjcmV0AA==\"\n"}},
         true},
        {"UpdateSnmpdConf",
         UpdateSnmpdConf,
         {{kInfo, "runsnmpd=\"yes\"\n"}, {"/usr/vexo/etc/snmpd.conf", "rocommunity public\n"}},
         false},
        {"UpdateSnmpdConf, spaced line already there",
         UpdateSnmpdConf,
         {{kInfo, "runsnmpd=\"yes\"\n"},
          {"/usr/vexo/etc/snmpd.conf", "rocommunity public\nrocommunity  qmtr\tlocalhost\r\n"}},
         false,
         true},
        {"UpdateSmsProvider",
         UpdateSmsProvider,
         {{"/usr/vexo/etc/vexosms.conf",
           "[Orange]\n\tapi=\"x\"\n[vexosms]\n\tsms_enable=\"yes\"\n\tserver=\"Orange\"\n\tuser=\"me\"\n"
           "\tpasswd=\"pw\"\n[clickatell]\n\tapi=\"y\"\n"}},
         false},
    };
}

Files Snapshot(FixtureRoot &root, const Files &files) {
    Files out;
    for (const auto &f : files) {
        out[f.first] = root.Exists(f.first) ? root.Read(f.first) : "<none>";
    }
    return out;
}

int RunFor(FixtureRoot &root, int32_t build, int (*step)(void)) {
    int rc = -2;
    if (root.Enter()) {
        UPDTStepRecordSetBuild(build);
        rc = step();
        UPDTStepRecordSetBuild(0);
        root.Leave();
    }
    return rc;
}

TEST(RerunSteps, SecondRunOfTheSameUpgradeChangesNothing) {
    REQUIRE_FIXTURE_ROOT();
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        FixtureRoot root;
        for (const auto &f : c.files) {
            root.Write(f.first, f.second);
        }
        const Files before = Snapshot(root, c.files);
        ASSERT_EQ(0, RunFor(root, 3000, c.step));
        const Files once = Snapshot(root, c.files);
        if (c.done) {
            EXPECT_EQ(before, once);
        } else {
            EXPECT_NE(before, once) << "the step changed nothing";
        }
        ASSERT_EQ(0, RunFor(root, 3000, c.step));
        EXPECT_EQ(once, Snapshot(root, c.files));
        // A record of an older upgrade is no record of this one.
        ASSERT_EQ(0, RunFor(root, 3001, c.step));
        if (c.transforms) {
            EXPECT_NE(once, Snapshot(root, c.files));
        } else {
            EXPECT_EQ(once, Snapshot(root, c.files));
        }
    }
}

}  // namespace
