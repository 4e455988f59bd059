// The NTP configuration step over small appliance trees.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "sys_fixture_root.h"
#include "updt_config.h"

namespace {

// Each case starts from a fresh root holding its own ntp.conf and a pool include file, runs the
// step and checks the exact bytes. It then runs the step again and expects the same bytes, so the
// step must leave an already converted file as it is. The expected files show driftfile, logfile,
// includefile and clock-driver fudge lines removed, and comment lines starting with # or ; kept.
// The one server that stays moves to the end and gets " prefer" only when it lacks it.
TEST(UpdateNtpConf, KeepsOnePreferredServer) {
    // This line is used bare and with " prefer" appended; in both cases the step still returns 0,
    // leaves ntp.conf byte for byte as written and logs the matching failure.
    const std::string longServer = "server " + std::string(118, 'n') + ".example";  // 126 characters
    struct Case {
        const char *name;
        std::string before;
        std::string after;
        const char *message;
    };
    const Case cases[] = {
        {"marked server kept, now last", "server a.pool prefer iburst\nrestrict default nomodify\nserver b.pool\n",
         "restrict default nomodify\nserver a.pool prefer iburst\n", nullptr},
        {"one unmarked server", "driftfile /var/lib/ntp/drift\nserver a.pool\nrestrict x\n",
         "restrict x\nserver a.pool prefer\n", nullptr},
        {"no server at all", "restrict x\nlogfile /var/log/ntp\n", "restrict x\nserver 127.127.1.0 prefer\n", nullptr},
        {"comments stay untouched", "# server old.pool prefer\n;server older.pool\nserver a.pool\n",
         "# server old.pool prefer\n;server older.pool\nserver a.pool prefer\n", nullptr},
        {"clock drivers and their fudge go", "server 127.127.1.0\nfudge 127.127.1.0 stratum 10\nserver a\n",
         "server 127.127.1.0 prefer\n", nullptr},
        {"pool include goes", "includefile /etc/ntp.conf.pool\nserver a prefer\n", "server a prefer\n", nullptr},
        {"last line without newline", "restrict x\nserver a", "restrict x\nserver a prefer\n", nullptr},
        // The chosen line would not fit: the servers stay as they are.
        {"server line too long", "restrict x\n" + longServer + "\nserver b\n",
         "restrict x\n" + longServer + "\nserver b\n", "Failed to get server line in /etc/ntp.conf.[0x0100 "},
        {"prefer line too long", longServer + " prefer\nserver b\n", longServer + " prefer\nserver b\n",
         "Failed to get prefer line in /etc/ntp.conf.[0x0100 "},
    };
    for (const Case &c : cases) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        root.Write("/etc/ntp.conf", c.before);
        // The pool file is written for every case and must be gone afterwards, even when ntp.conf
        // never names it.
        root.Write("/etc/ntp.conf.pool", "server 0.pool.ntp.org\n");
        EXPECT_EQ(root.Run(UpdateNtpConf), 0) << c.name;
        EXPECT_EQ(root.Read("/etc/ntp.conf"), c.after) << c.name << "\n" << root.LogDump();
        EXPECT_FALSE(root.Exists("/etc/ntp.conf.pool")) << c.name;
        // Only the two over-long cases check a message; the other cases accept any log.
        if (c.message) {
            EXPECT_TRUE(root.Logged(c.message)) << c.name << "\n" << root.LogDump();
        }
        // Again: the same file.
        EXPECT_EQ(root.Run(UpdateNtpConf), 0) << c.name;
        EXPECT_EQ(root.Read("/etc/ntp.conf"), c.after) << c.name;
        // One entry left in /etc means the pool file is gone and the rewrite left nothing beside
        // ntp.conf.
        EXPECT_EQ(root.List("/etc").size(), 1u) << c.name;  // no temporary file left
    }
}

// Every uncommented crontab line running ntpdate goes, whatever its schedule or arguments; the
// commented one and other jobs stay in order.
TEST(UpdateNtpConf, RemovesEveryNtpdateJob) {
    SysFixtureRoot root;
    REQUIRE_SYS_FIXTURE_ROOT(root);
    root.Write("/etc/crontab",
               "SHELL=/bin/sh\n"
               "0 1 * * * root /usr/sbin/ntpdate -b pool.ntp.org\n"
               "#0 2 * * * root /usr/sbin/ntpdate commented\n"
               "0 3 * * * root /usr/bin/other\n"
               "30 1 * * * root /usr/sbin/ntpdate -s time.example\n",
               0600);
    // No ntp.conf: the crontab is still cleaned, nothing is created.
    EXPECT_EQ(root.Run(UpdateNtpConf), 0);
    EXPECT_EQ(root.Read("/etc/crontab"),
              "SHELL=/bin/sh\n#0 2 * * * root /usr/sbin/ntpdate commented\n0 3 * * * root /usr/bin/other\n");
    struct stat st;
    ASSERT_EQ(stat(root.Host("/etc/crontab").c_str(), &st), 0);
    // The crontab is written with mode 0600 but must end up 0644 after the rewrite.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(root.Exists("/etc/ntp.conf"));
}

// With /etc passed to Run the edits fail, yet the step still returns 0; each failed edit logs its
// own message and all three files stay as they were.
TEST(UpdateNtpConf, FailuresAreLoggedAndTheFilesStayWhole) {
    SysFixtureRoot root;
    REQUIRE_SYS_FIXTURE_ROOT(root);
    const std::string crontab = "0 1 * * * root /usr/sbin/ntpdate pool.ntp.org\n";
    const std::string ntp = "logfile /var/log/ntp\nserver a\nincludefile /etc/ntp.conf.pool\n";
    root.Write("/etc/crontab", crontab);
    root.Write("/etc/ntp.conf", ntp);
    root.Write("/etc/ntp.conf.pool", "server 0.pool.ntp.org\n");
    EXPECT_EQ(root.Run(UpdateNtpConf, {"/etc"}), 0);
    EXPECT_EQ(root.Read("/etc/crontab"), crontab);
    EXPECT_EQ(root.Read("/etc/ntp.conf"), ntp);
    EXPECT_TRUE(root.Exists("/etc/ntp.conf.pool"));
    // The order of the four messages is not checked, only that each was logged.
    for (const char *m :
         {"Failed to remove ntpdate in /etc/crontab.[0x", "Failed to remove logfile in /etc/ntp.conf.[0x",
          "Failed to remove server line in /etc/ntp.conf.[0x", "Failed to remove includefile /etc/ntp.conf.pool"}) {
        EXPECT_TRUE(root.Logged(m)) << m << "\n" << root.LogDump();
    }
}

}  // namespace
