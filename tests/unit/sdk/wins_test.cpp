// The Windows-domain functions over fixture files: the membership query, the
// workgroup join, the advanced options (read, stored through the temporary
// file) and the interface check in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture_root.h"
#include "vexo_wins.h"
#include "vlibc_error.h"
#include "vlibc_string.h"
#include "vlibc_strlist.h"

namespace {

// The workgroup comes from WINS_SMB_CONF and the domain state from the settings file. Only
// lowercase "yes" enables the domain, while "YES" and a missing key give 0. A missing settings
// file fails the call even though the smb file exists.
TEST(WINIQuery1, DomainStateFromTheSettingsFile) {
    REQUIRE_FIXTURE_ROOT();
    struct Case {
        const char *info;  // nullptr: no settings file
        int rc;
        int enabled;
    };
    const Case cases[] = {
        {"domainjoined=\"yes\"\n", 0, 1},
        {"domainjoined=\"no\"\n", 0, 0},
        {"domainjoined=\"YES\"\n", 0, 0},
        {"other=1\n", 0, 0},
        {nullptr, -1, 0},
    };
    for (const Case &c : cases) {
        FixtureRoot root;
        // The smb file is the same in every case, so only the settings file decides the outcome.
        root.Write(WINS_SMB_CONF, "[global]\n\tworkgroup=CORP\n");
        if (c.info) {
            root.Write("/etc/vexoinfo.conf", c.info);
        }
        WINI_INFO info{};
        int rc = 0;
        IN_ROOT(root, rc = WINIQuery1(&info));
        EXPECT_EQ(rc, c.rc) << (c.info ? c.info : "(none)");
        if (0 == c.rc) {
            EXPECT_EQ(info.blDomainEnabled, c.enabled) << c.info;
            EXPECT_STREQ(info.szWorkgroup, "CORP");
        }
    }
    EXPECT_EQ(WINIQuery1(nullptr), -1);
}

// A workgroup join with no account sets the workgroup and security=user and drops realm and
// password server. [global] must stay first, other options such as server string must survive, the
// share section must stay byte for byte at the end, and the mode 0640 must be kept.
TEST(WinsJoin1, WorkgroupReplacesTheDomainSettingsOnly) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    const std::string share = "[music]\n\tpath=/volume1/music\n";
    root.Write(WINS_SMB_CONF,
               "[global]\n\tworkgroup=CORP\n\tsecurity=ads\n\trealm=CORP.EXAMPLE\n"
               "\tpassword server=*\n\tserver string=NAS\n" +
                   share,
               0640);
    int rc = 0;
    IN_ROOT(root, rc = wins_join1("WorkGroup", "", ""));
    ASSERT_EQ(rc, 0);
    std::string text = root.Read(WINS_SMB_CONF);
    EXPECT_EQ(text.rfind("[global]\n", 0), 0u) << text;
    for (const char *line : {"\tworkgroup=WorkGroup\n", "\tsecurity=user\n", "\tserver string=NAS\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(text.find("realm"), std::string::npos) << text;
    EXPECT_EQ(text.find("password server"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - share.size()), share);
    struct stat st;
    ASSERT_EQ(stat(root.Host(WINS_SMB_CONF).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Bad names and account joins change nothing.
    struct Bad {
        const char *wg, *user, *pass;
    };
    // Every join is refused with BAD_ARGUMENT and leaves the file unchanged: an empty name, a
    // 16-character name, a newline, an "=", and a nonempty user or password.
    const Bad bad[] = {{"", "", ""},    {"SIXTEEN_CHARS_XX", "", ""}, {"a\nb", "", ""},
                       {"a=b", "", ""}, {"WG", "admin", ""},          {"WG", "", "secret"}};
    for (const Bad &b : bad) {
        IN_ROOT(root, rc = wins_join1(b.wg, b.user, b.pass));
        EXPECT_EQ(rc, -1) << b.wg;
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(root.Read(WINS_SMB_CONF), text);
    // Runs only where testparm exists: the stored file must parse to an exact "security = USER"
    // line, with the first character of the pattern matching the indent.
    if (0 == access("/usr/bin/testparm", X_OK)) {
        std::string cmd =
            "/usr/bin/testparm -s '" + root.Host(WINS_SMB_CONF) + "' 2>/dev/null | grep -qx '.security = USER'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
}

// The struct is filled with 0x55 first, so the defaults from a missing file (0 and an empty name)
// must be written explicitly. Options are read from [global] only, so bond0 under [other] is
// ignored, and "Yes" is read as 1. A 1024-character register nic fails with BUFFER_TOO_SMALL.
TEST(WinsGetAdvconf, OptionsOrTheirDefaults) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    WINS_ADVCONF conf;
    memset(&conf, 0x55, sizeof conf);
    int rc = 0;
    IN_ROOT(root, rc = wins_get_advconf(&conf));
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(conf.blEnableNt4Enum, 0);
    EXPECT_EQ(conf.winbindExpandGroups, 0);
    EXPECT_STREQ(conf.szRegisterNic, "");

    root.Write(WINS_SMBINFO_CONF,
               "[other]\n    register nic=bond0\n[global]\n    enable nt4 enum=yes\n"
               "    server signing=no\n    advanced_domain_option=Yes\n"
               "    register nic=eth0,eth1\n    winbind expand groups=4\n");
    IN_ROOT(root, rc = wins_get_advconf(&conf));
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(conf.blEnableNt4Enum, 1);
    EXPECT_EQ(conf.blServerSigning, 0);
    EXPECT_EQ(conf.blAdvancedDomainOption, 1);
    EXPECT_EQ(conf.winbindExpandGroups, 4);
    EXPECT_STREQ(conf.szRegisterNic, "eth0,eth1");

    root.Write(WINS_SMBINFO_CONF, "[global]\n    register nic=" + std::string(1024, 'e') + "\n");
    IN_ROOT(root, rc = wins_get_advconf(&conf));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BUFFER_TOO_SMALL);
}

// Store replaces the existing lines of the five options in place within [global] and drops a
// repeated register nic. It adds the missing options at the end of [global], before [other], and
// leaves other lines and sections alone. A file with no [global] gets "\n[global]\n" and the five
// lines appended, and a missing file gets a new [global].
TEST(WinsSetAdvconf, ReplacesTheFiveLinesInPlaceKeepingTheRest) {
    REQUIRE_FIXTURE_ROOT();
    struct Case {
        const char *before;  // nullptr: no file
        const char *after;
    };
    const char *kNew =
        "    enable nt4 enum=yes\n    server signing=no\n    advanced_domain_option=yes\n"
        "    register nic=eth0\n    winbind expand groups=2\n";
    const Case cases[] = {
        {"# SMB advanced options\n[global]\n    server signing=yes\n    keep me=1\n    register nic=eth0,eth9\n"
         "    register nic=dup\n[other]\n    register nic=x\n",
         "# SMB advanced options\n[global]\n    server signing=no\n    keep me=1\n    register nic=eth0\n"
         "    enable nt4 enum=yes\n    advanced_domain_option=yes\n    winbind expand groups=2\n"
         "[other]\n    register nic=x\n"},
        {"[other]\n    a=b", nullptr},
        {nullptr, nullptr},
    };
    for (const Case &c : cases) {
        FixtureRoot root;
        root.Mkdirs("/usr/vexo/etc");
        if (c.before) {
            root.Write(WINS_SMBINFO_CONF, c.before, 0600);
            // The owner and group are set to odd ids so the check below can see that the rewrite
            // keeps them, as well as the mode.
            ASSERT_EQ(chown(root.Host(WINS_SMBINFO_CONF).c_str(), 1234, 4321), 0);
        }
        WINS_ADVCONF conf{};
        conf.blEnableNt4Enum = 1;
        conf.blAdvancedDomainOption = 1;
        conf.winbindExpandGroups = 2;
        snprintf(conf.szRegisterNic, sizeof conf.szRegisterNic, "eth0");
        int rc = 0;
        IN_ROOT(root, rc = wins_set_advconf(WINS_ADVCONF_MODE_STORE, &conf));
        ASSERT_EQ(rc, 0);
        // Cases without an after text expect the appended [global] block, or a new file holding
        // just that block.
        std::string expect = c.after    ? c.after
                             : c.before ? std::string(c.before) + "\n[global]\n" + kNew
                                        : std::string("[global]\n") + kNew;
        EXPECT_EQ(root.Read(WINS_SMBINFO_CONF), expect);
        EXPECT_FALSE(root.Exists(WINS_SMBINFO_TMP));
        struct stat st;
        ASSERT_EQ(stat(root.Host(WINS_SMBINFO_CONF).c_str(), &st), 0);
        if (c.before) {
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 4321u);
        }
        // Stored options read back the same.
        WINS_ADVCONF back{};
        IN_ROOT(root, rc = wins_get_advconf(&back));
        EXPECT_EQ(rc, 0);
        // Reading the stored options back must reproduce every field that was stored.
        EXPECT_EQ(0, memcmp(&back, &conf, sizeof conf));
    }
}

// A link planted at the temporary path must not be written through: the store succeeds, /victim
// keeps its text and the options file gets eth1. A NIC value with a newline and a mode of 1 are
// then refused without writing anything.
TEST(WinsSetAdvconf, PlantedTemporaryLinkAndBadInputLeaveEverythingAsItWas) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    const std::string before = "[global]\n    register nic=eth0\n";
    root.Write(WINS_SMBINFO_CONF, before);
    root.Write("/victim", "precious\n");
    ASSERT_EQ(symlink("/victim", root.Host(WINS_SMBINFO_TMP).c_str()), 0);
    WINS_ADVCONF conf{};
    snprintf(conf.szRegisterNic, sizeof conf.szRegisterNic, "eth1");
    int rc = 0;
    IN_ROOT(root, rc = wins_set_advconf(WINS_ADVCONF_MODE_STORE, &conf));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(root.Read("/victim"), "precious\n");
    EXPECT_NE(root.Read(WINS_SMBINFO_CONF).find("    register nic=eth1\n"), std::string::npos);

    std::string now = root.Read(WINS_SMBINFO_CONF);
    // A newline followed by a header would add a line of its own to the file, so this value must
    // be refused.
    snprintf(conf.szRegisterNic, sizeof conf.szRegisterNic, "eth0\n[x]");
    IN_ROOT(root, rc = wins_set_advconf(WINS_ADVCONF_MODE_STORE, &conf));
    EXPECT_EQ(rc, -1);
    snprintf(conf.szRegisterNic, sizeof conf.szRegisterNic, "eth0");
    IN_ROOT(root, rc = wins_set_advconf(1, &conf));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(root.Read(WINS_SMBINFO_CONF), now);

    // The options file itself planted as a link or a FIFO: refused at once,
    // neither followed nor waited on, and nothing written.
    for (bool fifo : {false, true}) {
        ASSERT_EQ(unlink(root.Host(WINS_SMBINFO_CONF).c_str()), 0);
        if (fifo) {
            ASSERT_EQ(mkfifo(root.Host(WINS_SMBINFO_CONF).c_str(), 0600), 0);
        } else {
            ASSERT_EQ(symlink("/victim", root.Host(WINS_SMBINFO_CONF).c_str()), 0);
        }
        IN_ROOT(root, rc = wins_set_advconf(WINS_ADVCONF_MODE_STORE, &conf));
        EXPECT_EQ(rc, -1) << (fifo ? "fifo" : "link");
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
        EXPECT_EQ(root.Read("/victim"), "precious\n");
        EXPECT_FALSE(root.Exists(WINS_SMBINFO_TMP));
    }
}

// The check asks the kernel of the namespace the process is in: a network
// namespace of this test holds lo and a veth pair named eth0/eth1 only.
TEST(WinsCheckNic, KeepsOnlyInterfacesThatExistNow) {
    if (0 != geteuid()) {
        GTEST_SKIP() << "needs root for a network namespace";
    }
    if (0 != access("/usr/sbin/ip", X_OK) && 0 != access("/sbin/ip", X_OK) && 0 != access("/bin/ip", X_OK)) {
        GTEST_SKIP() << "ip (iproute2) is not installed";
    }
    // The new namespace holds only lo until the veth pair is added, so which names exist is fully
    // set by the test.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    ASSERT_EQ(system("ip link add eth0 type veth peer name eth1"), 0);
    struct Case {
        const char *names;
        const char *kept;
    };
    const Case cases[] = {
        {"eth0,eth9", "eth0"},
        {"eth0,eth1", "eth0,eth1"},
        {"eth9,lo,,eth1,", "lo,eth1"},
        {"wlan0,eth2", ""},
        {"averyveryverylongname0,eth0", "eth0"},
    };
    // wins_check_nic removes names with no interface and keeps the order of the rest. It drops
    // empty items from ",," and a trailing ",", and drops the 22-character name, which no
    // interface holds. It returns the number of names kept.
    for (const Case &c : cases) {
        VLIBC_SZLIST *list = VLIBCSzListAlloc(0);
        ASSERT_NE(list, nullptr);
        ASSERT_GE(VLIBCStrSep(c.names, ",", &list), 0);
        int n = wins_check_nic(list);
        std::string kept;
        for (int i = 0; i < list->nItem; ++i) {
            kept += (i ? "," : "") + std::string(VLIBCSzListGet(list, i));
        }
        EXPECT_EQ(kept, c.kept) << c.names;
        EXPECT_EQ(n, list->nItem);
        VLIBCSzListFree(list);
    }
    // A null list is refused with -1.
    EXPECT_EQ(wins_check_nic(nullptr), -1);
    // Deleting one end of a veth pair removes both, so eth0 no longer exists and the one-name list
    // must shrink to nothing.
    ASSERT_EQ(system("ip link del eth0"), 0);
    VLIBC_SZLIST *list = VLIBCSzListAlloc(0);
    VLIBCSzListPush(&list, "eth0");
    EXPECT_EQ(wins_check_nic(list), 0);
    VLIBCSzListFree(list);
}

}  // namespace
