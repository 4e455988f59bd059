// The system-settings, time and housekeeping steps, each run over small
// appliance trees holding the old file shapes; resulting files are compared
// byte for byte and the messages that are the behaviour are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sys_fixture_root.h"
#include "sys_zone_fixture.h"
#include "updt_config.h"

namespace {

// The live settings file that the steps read and rewrite.
constexpr const char *kInfo = "/etc/vexoinfo.conf";
// The factory copy of the same settings, read by the steps that compare against it.
constexpr const char *kFactory = "/etc.defaults/vexoinfo.conf";

// Prefix every step message carries: module and a line number.
bool LoggedStep(const SysFixtureRoot &root, const std::string &text, int priority = LOG_ERR) {
    // A record matches only with the same priority, text starting "updater_lib:" and, after the
    // first space, exactly the given text; e.g. "updater_lib:12 get timezone failed" matches "get
    // timezone failed" at LOG_ERR.
    for (const auto &l : root.Logged()) {
        if (l.priority == priority && l.text.rfind("updater_lib:", 0) == 0 && l.text.find(' ') != std::string::npos &&
            l.text.substr(l.text.find(' ') + 1) == text) {
            return true;
        }
    }
    return false;
}

// A failed stat gives 0, so a missing file reads as inode 0.
ino_t Inode(const SysFixtureRoot &root, const std::string &p) {
    struct stat st;
    return 0 == stat(root.Host(p).c_str(), &st) ? st.st_ino : 0;
}

// A regular file /.WEBINST_OK or /.GRINST_OK stops the change and the step then logs nothing at
// all; a directory under the marker name does not count. A read-only /etc gives -1 and a failure
// message with the file left as it was.
TEST(MigrateSetConfigureToNo, OnlyWithoutAnInstallMarker) {
    struct Case {
        const char *name;
        const char *marker;  // regular file
        const char *markerDir;
        bool readOnlyEtc;
        int rc;
        const char *info;
        const char *message;
    };
    const char *before = "unique=\"m\"\nconfigured=\"yes\"\n";
    const Case cases[] = {
        {"no marker", nullptr, nullptr, false, 0, "unique=\"m\"\nconfigured=\"no\"\n",
         "[MigrateSetConfigureToNo] Success to set 'configured' of /etc/vexoinfo.conf to no"},
        {"web install", "/.WEBINST_OK", nullptr, false, 0, before, nullptr},
        {"group install", "/.GRINST_OK", nullptr, false, 0, before, nullptr},
        {"marker that is a directory", nullptr, "/.GRINST_OK", false, 0, "unique=\"m\"\nconfigured=\"no\"\n",
         "[MigrateSetConfigureToNo] Success to set 'configured' of /etc/vexoinfo.conf to no"},
        {"unwritable settings", nullptr, nullptr, true, -1, before,
         "[MigrateSetConfigureToNo] Failed to set 'configured' of /etc/vexoinfo.conf to no"},
    };
    for (const Case &c : cases) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        root.Write(kInfo, before);
        if (c.marker) root.Write(c.marker, "");
        if (c.markerDir) root.Mkdir(c.markerDir);
        std::vector<std::string> ro;
        if (c.readOnlyEtc) ro.push_back("/etc");
        // The paths in ro are the ones whose writes are expected to fail, as the read-only cases
        // show.
        EXPECT_EQ(root.Run(MigrateSetConfigureToNo, ro), c.rc) << c.name;
        EXPECT_EQ(root.Read(kInfo), c.info) << c.name;
        if (c.message) {
            EXPECT_TRUE(LoggedStep(root, c.message)) << c.name << "\n" << root.LogDump();
        } else {
            // With a marker the step must stay silent, not even a success line.
            EXPECT_TRUE(root.Logged().empty()) << c.name << "\n" << root.LogDump();
        }
    }
}

// The factory maxlanport overwrites the live value or is added when the live file lacks it. With
// no factory value, or a live file that cannot be written, the step gives -1 and the live file is
// unchanged.
TEST(MigrateCheckInfoMaxLanPort, FactoryValueWins) {
    struct Case {
        const char *name;
        const char *factory;
        const char *live;
        bool readOnlyEtc;
        int rc;
        const char *after;
        const char *message;  // beginning of the failure message
    };
    const Case cases[] = {
        {"copied", "maxlanport=\"2\"\n", "unique=\"m\"\nmaxlanport=\"1\"\n", false, 0,
         "unique=\"m\"\nmaxlanport=\"2\"\n", nullptr},
        {"added", "maxlanport=\"2\"\n", "unique=\"m\"\n", false, 0, "unique=\"m\"\nmaxlanport=\"2\"\n", nullptr},
        {"factory lacks it", "unique=\"m\"\n", "maxlanport=\"1\"\n", false, -1, "maxlanport=\"1\"\n",
         "[MigrateCheckInfoMaxLanPort] failed to get maxlanport from /etc.defaults/vexoinfo.conf errno=[0x2000 "},
        {"live unwritable", "maxlanport=\"2\"\n", "maxlanport=\"1\"\n", true, -1, "maxlanport=\"1\"\n",
         "[MigrateCheckInfoMaxLanPort] failed to set maxlanport(2) into /etc/vexoinfo.conf errno=[0x"},
    };
    for (const Case &c : cases) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        root.Write(kFactory, c.factory);
        root.Write(kInfo, c.live);
        std::vector<std::string> ro;
        if (c.readOnlyEtc) ro.push_back("/etc");
        EXPECT_EQ(root.Run(MigrateCheckInfoMaxLanPort, ro), c.rc) << c.name;
        EXPECT_EQ(root.Read(kInfo), c.after) << c.name;
        // Every run ends with a summary line, "Failed !" for a nonzero result and "Success !" for
        // 0.
        EXPECT_TRUE(
            LoggedStep(root, std::string("[MigrateCheckInfoMaxLanPort] ") + (c.rc ? "Failed" : "Success") + " !"))
            << c.name << "\n"
            << root.LogDump();
        if (c.message) {
            EXPECT_TRUE(root.Logged(c.message)) << c.name << "\n" << root.LogDump();
        }
    }
}

// The two deep-sleep keys are dropped only when the factory file plainly lacks sata_deep_sleep_en.
// When that file is missing, or its value is too long to read, the keys stay, and every case
// returns 0 on both runs.
TEST(MigrateSataDeepSleep, KeysGoOnlyWhenTheFactoryFileLacksThem) {
    const std::string live = "unique=\"m\"\nsata_deep_sleep_en=\"yes\"\nsatadeepsleeptimer=\"20\"\nmaxdisks=\"2\"\n";
    struct Case {
        const char *name;
        const char *factory;  // null: no factory file
        const char *after;
    };
    const Case cases[] = {
        {"supported", "sata_deep_sleep_en=\"no\"\n", live.c_str()},
        {"unsupported", "unique=\"m\"\n", "unique=\"m\"\nmaxdisks=\"2\"\n"},
        {"factory value too long to read", "sata_deep_sleep_en=\"a long value\"\n", live.c_str()},
        {"factory unreadable", nullptr, live.c_str()},
    };
    for (const Case &c : cases) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        if (c.factory) root.Write(kFactory, c.factory);
        root.Write(kInfo, live);
        EXPECT_EQ(root.Run(MigrateSataDeepSleep), 0) << c.name;
        EXPECT_EQ(root.Read(kInfo), c.after) << c.name;
        EXPECT_EQ(root.Run(MigrateSataDeepSleep), 0) << c.name;  // again: nothing more to do
        EXPECT_EQ(root.Read(kInfo), c.after) << c.name;
    }
    // The live file cannot be rewritten: both failures are logged, the step
    // still succeeds.
    SysFixtureRoot root;
    REQUIRE_SYS_FIXTURE_ROOT(root);
    root.Write(kFactory, "unique=\"m\"\n");
    root.Write(kInfo, live);
    // With /etc read-only both key removals fail, each with its own logged line, but the step
    // still returns 0 and the live file is unchanged.
    EXPECT_EQ(root.Run(MigrateSataDeepSleep, {"/etc"}), 0);
    EXPECT_EQ(root.Read(kInfo), live);
    EXPECT_TRUE(LoggedStep(root, "Failed to VLIBCFiIleRemoveKey: sata_deep_sleep_en")) << root.LogDump();
    EXPECT_TRUE(LoggedStep(root, "Failed to VLIBCFileRemoveKey: satadeepsleeptimer")) << root.LogDump();
}

// The status file is emptied when present and created empty when missing. A symlink, a second hard
// link or a FIFO under its name makes the step return -1 without touching /etc/kept, and a missing
// parent directory gives -1 with the strerror text.
TEST(MigrateTruncateDpkgStatus, EmptiesOrCreatesTheStatusFile) {
    SysFixtureRoot root;
    REQUIRE_SYS_FIXTURE_ROOT(root);
    root.Write("/var/lib/dpkg/status", "Package: busybox\nStatus: install ok installed\n");
    EXPECT_EQ(root.Run(MigrateTruncateDpkgStatus), 0);
    EXPECT_TRUE(root.Exists("/var/lib/dpkg/status"));
    EXPECT_EQ(root.Read("/var/lib/dpkg/status"), "");
    std::filesystem::remove(root.Host("/var/lib/dpkg/status"));
    EXPECT_EQ(root.Run(MigrateTruncateDpkgStatus), 0);
    EXPECT_TRUE(root.Exists("/var/lib/dpkg/status"));
    // A link, a second name or a FIFO at the name: nothing else is cut and
    // the step does not wait.
    const std::string status = root.Host("/var/lib/dpkg/status");
    const std::string other = root.Host("/etc/kept");
    for (const char *plant : {"symlink", "hardlink", "fifo"}) {
        root.Write("/etc/kept", "keep me\n");
        // The name is cleared before each plant so that every kind starts from an empty place;
        // /etc/kept is rewritten each round so a cut in one round cannot hide in the next.
        std::filesystem::remove(status);
        const std::string kind = plant;
        if ("symlink" == kind) {
            ASSERT_EQ(0, symlink(other.c_str(), status.c_str()));
        }
        if ("hardlink" == kind) {
            ASSERT_EQ(0, link(other.c_str(), status.c_str()));
        }
        if ("fifo" == kind) {
            ASSERT_EQ(0, mkfifo(status.c_str(), 0644));
        }
        EXPECT_EQ(root.Run(MigrateTruncateDpkgStatus), -1) << kind;
        EXPECT_EQ(root.Read("/etc/kept"), "keep me\n") << kind;
    }
    // Removing /var/lib takes away the parent directory, so the status file can be neither opened
    // nor created.
    std::filesystem::remove_all(root.Host("/var/lib"));
    EXPECT_EQ(root.Run(MigrateTruncateDpkgStatus), -1);
    EXPECT_TRUE(LoggedStep(root, "Failed to truncate the file [/var/lib/dpkg/status] [No such file or directory]"))
        << root.LogDump();
}

// Both unlink steps share one pattern. The file goes while its neighbour stays, and "<name>, err:
// 0" is logged. A second run with the file already gone still returns 0. A non-empty directory at
// the path gives -1, the step's own failure text with the strerror, and "err: -1".
TEST(UpdateUnlinkSteps, DeleteTheFileAndReportTheResult) {
    struct Step {
        int (*fn)(void);
        const char *name;
        const char *path;
        const char *failure;
    };
    const Step steps[] = {
        {UpdateUnlinkManUtil, "UpdateUnlinkManUtil", "/usr/vexo/etc/manutil.conf",
         "Failed to update [/usr/vexo/etc/manutil.conf], errno=Is a directory"},
        {UpdateUnlinkOldPHPConf, "UpdateUnlinkOldPHPConf", "/usr/vexo/etc/php.ini",
         "Failed to remove /usr/vexo/etc/php.ini, errno=(Is a directory)"},
    };
    for (const Step &s : steps) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        root.Write(s.path, "old");
        root.Write("/usr/vexo/etc/other.conf", "kept");
        EXPECT_EQ(root.Run(s.fn), 0) << s.name;
        EXPECT_FALSE(root.Exists(s.path)) << s.name;
        EXPECT_EQ(root.Read("/usr/vexo/etc/other.conf"), "kept");
        EXPECT_TRUE(LoggedStep(root, std::string(s.name) + ", err: 0")) << root.LogDump();
        // Already gone: still a success.
        EXPECT_EQ(root.Run(s.fn), 0) << s.name;
        EXPECT_TRUE(LoggedStep(root, std::string(s.name) + ", err: 0")) << root.LogDump();
        // Something that cannot be deleted stands there.
        root.Write(std::string(s.path) + "/x", "");
        EXPECT_EQ(root.Run(s.fn), -1) << s.name;
        EXPECT_TRUE(LoggedStep(root, s.failure)) << root.LogDump();
        EXPECT_TRUE(LoggedStep(root, std::string(s.name) + ", err: -1")) << root.LogDump();
    }
}

TEST(UpdateCrondConf, DropsTheObsoleteLinesInPlace) {
    struct Case {
        const char *name;
        const char *before;
        const char *after;
    };
    const Case cases[] = {
        {"both kinds, comments too",
         "SHELL=/bin/sh\n"
         "0 3 * * * root /usr/bin/vacuumdb -a\n"
         "#5 3 * * * root vacuumdb --full\n"
         "0 0 * * * root /bin/rm -f /var/log/*.html\n"
         "# 0 0 * * * root /bin/rm -f /var/log/*.html\n"
         "0 1 * * * root /usr/sbin/ntpdate pool.ntp.org\n",
         "SHELL=/bin/sh\n"
         "0 1 * * * root /usr/sbin/ntpdate pool.ntp.org\n"},
        // The asterisk is literal: other removals stay.
        {"only the literal pattern",
         "0 0 * * * root /bin/rm -f /var/log/x.html\n0 0 * * * root /bin/rm -f /var/log/*.htm\n",
         "0 0 * * * root /bin/rm -f /var/log/x.html\n0 0 * * * root /bin/rm -f /var/log/*.htm\n"},
        {"last line without newline", "a\n0 3 * * * root vacuumdb\nb", "a\nb\n"},
        {"everything goes", "vacuumdb\n", ""},
    };
    for (const Case &c : cases) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        root.Write("/etc/crontab", c.before, 0600);
        EXPECT_EQ(root.Run(UpdateCrondConf), 0) << c.name;
        EXPECT_EQ(root.Read("/etc/crontab"), c.after) << c.name;
        EXPECT_TRUE(LoggedStep(root, "UpdateCrondConf")) << root.LogDump();
        struct stat st;
        ASSERT_EQ(stat(root.Host("/etc/crontab").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
        EXPECT_EQ(root.List("/etc").size(), 1u) << c.name;  // no temporary file left
        // After the run /tmp may hold nothing or a single "lock" entry; anything else would be
        // left behind by the rewrite.
        EXPECT_TRUE(root.List("/tmp").empty() || root.List("/tmp") == std::vector<std::string>{"lock"}) << c.name;
        // Again: nothing to drop, the file is not even rewritten.
        ino_t ino = Inode(root, "/etc/crontab");
        EXPECT_EQ(root.Run(UpdateCrondConf), 0) << c.name;
        EXPECT_EQ(root.Read("/etc/crontab"), c.after) << c.name;
        EXPECT_EQ(Inode(root, "/etc/crontab"), ino) << c.name;
    }
}

// A missing crontab gives 0, creates nothing and logs no removal failure. A read-only /etc or a
// directory at the name also gives 0, with both filter failures logged and the content kept.
TEST(UpdateCrondConf, FailuresLeaveTheCrontabWhole) {
    SysFixtureRoot root;
    REQUIRE_SYS_FIXTURE_ROOT(root);
    // No crontab: nothing is created.
    EXPECT_EQ(root.Run(UpdateCrondConf), 0);
    EXPECT_FALSE(root.Exists("/etc/crontab"));
    EXPECT_TRUE(LoggedStep(root, "UpdateCrondConf")) << root.LogDump();
    EXPECT_FALSE(root.Logged("Failed to remove")) << root.LogDump();

    // The directory cannot take the new file: both filters fail, the file is
    // as it was.
    const std::string before = "0 3 * * * root vacuumdb\n0 0 * * * root /bin/rm -f /var/log/*.html\n";
    root.Write("/etc/crontab", before);
    EXPECT_EQ(root.Run(UpdateCrondConf, {"/etc"}), 0);
    EXPECT_EQ(root.Read("/etc/crontab"), before);
    EXPECT_TRUE(LoggedStep(root, "Failed to remove vacuumdb from crontab.")) << root.LogDump();
    EXPECT_TRUE(LoggedStep(root, "Failed to remove \"rm -f /var/log/*.html\" from crontab.")) << root.LogDump();

    // Unreadable (a directory stands there).
    std::filesystem::remove(root.Host("/etc/crontab"));
    root.Mkdir("/etc/crontab");
    EXPECT_EQ(root.Run(UpdateCrondConf), 0);
    EXPECT_TRUE(LoggedStep(root, "Failed to remove vacuumdb from crontab.")) << root.LogDump();
    // Here the logged pattern carries a backslash before the asterisk, unlike the read-only case
    // above.
    EXPECT_TRUE(LoggedStep(root, "Failed to remove \"rm -f /var/log/\\*.html\" from crontab.")) << root.LogDump();
}

// Setup skips the test when SysZonesUnusable gives a reason, copies the zones into the root, and
// starts /etc/localtime as Asia/Taipei so that each case must change it.
class UpdateTimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SYS_FIXTURE_ROOT(root_);
        std::string why = SysZonesUnusable();
        if (!why.empty()) GTEST_SKIP() << why;
        SysAddZones(root_);
        root_.Write("/etc/localtime", SysSlurpHost(SysTzdataFile("Asia/Taipei")));
    }
    SysFixtureRoot root_;
    SysKernelZoneGuard kernelZone_;
};

// Kwajalein is applied as Fiji: the settings file is rewritten to Fiji and localtime gets the
// Pacific/Fiji data. UTC=false without quotes becomes UTC="false", and with no clock file
// UTC="false" is written.
TEST_F(UpdateTimeZoneTest, ReappliesTheConfiguredZone) {
    struct Case {
        const char *zone;
        const char *clock;
        const char *applied;
        const char *tzdata;
        const char *utc;
    };
    const Case cases[] = {
        {"Kathmandu", "UTC=\"TRUE\"\n", "Kathmandu", "Asia/Kathmandu", "true"},
        {"Kwajalein", "UTC=false\n", "Fiji", "Pacific/Fiji", "false"},
        {"London", nullptr, "London", "Europe/London", "false"},  // no clock file: local time
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        root_.Write(kInfo, std::string("unique=\"m\"\ntimezone=\"") + c.zone + "\"\n");
        // The clock file is removed first so one case's setting cannot carry into the next.
        std::filesystem::remove(root_.Host("/etc/sysconfig/clock"));
        if (c.clock) root_.Write("/etc/sysconfig/clock", c.clock);
        ASSERT_EQ(root_.Run(UpdateTimeZone), 0) << root_.LogDump();
        EXPECT_TRUE(root_.Logged(std::string("update zoneinfo: ") + c.zone, LOG_WARNING));
        // Besides the prefixed warning, some record must be exactly "update zoneinfo: <zone>" with
        // nothing before it.
        bool bare = false;  // the zone line carries no unit prefix
        for (const auto &l : root_.Logged())
            bare |= l.text == std::string("update zoneinfo: ") + c.zone;
        EXPECT_TRUE(bare) << root_.LogDump();
        const std::string tzdata = SysSlurpHost(SysTzdataFile(c.tzdata));
        EXPECT_EQ(root_.Read("/etc/localtime"), tzdata);
        // /etc/TZ must equal SysTzFooter of the same zone data plus a newline.
        EXPECT_EQ(root_.Read("/etc/TZ"), SysTzFooter(tzdata) + "\n");
        EXPECT_EQ(root_.Read(kInfo), std::string("unique=\"m\"\ntimezone=\"") + c.applied + "\"\n");
        EXPECT_NE(root_.Read("/etc/sysconfig/clock").find(std::string("UTC=\"") + c.utc + "\"\n"), std::string::npos);
        // tz_minuteswest counts minutes west, so it is the negated east offset in seconds over 60;
        // e.g. Kathmandu at +5:45 is 20700 s, giving -345.
        if (SysKernelZoneGuard::Observable()) {
            EXPECT_EQ(SysKernelZoneGuard::Now().tz_minuteswest, -SysZoneOffsetNow(c.tzdata) / 60);
        }
    }
}

// A missing timezone key logs "get timezone failed". A 300-character name is still logged in full
// before "set timezone failed". An unknown zone also fails, leaving localtime as Taipei and the
// settings file unchanged.
TEST_F(UpdateTimeZoneTest, FailuresAreReported) {
    const std::string taipei = SysSlurpHost(SysTzdataFile("Asia/Taipei"));
    // No zone configured.
    root_.Write(kInfo, "unique=\"m\"\n");
    EXPECT_EQ(root_.Run(UpdateTimeZone), -1);
    EXPECT_TRUE(LoggedStep(root_, "get timezone failed")) << root_.LogDump();
    // A name longer than the first buffer is read again into one that fits,
    // then refused as a zone.
    const std::string longName(300, 'z');
    root_.Write(kInfo, "timezone=\"" + longName + "\"\n");
    EXPECT_EQ(root_.Run(UpdateTimeZone), -1);
    EXPECT_TRUE(root_.Logged("update zoneinfo: " + longName, LOG_WARNING)) << root_.LogDump();
    EXPECT_TRUE(LoggedStep(root_, "set timezone failed")) << root_.LogDump();
    // An unknown zone changes nothing.
    root_.Write(kInfo, "timezone=\"Atlantis\"\n");
    EXPECT_EQ(root_.Run(UpdateTimeZone), -1);
    EXPECT_TRUE(LoggedStep(root_, "set timezone failed")) << root_.LogDump();
    EXPECT_EQ(root_.Read("/etc/localtime"), taipei);
    EXPECT_EQ(root_.Read(kInfo), "timezone=\"Atlantis\"\n");
}

// The step returns -1 while rc.d holds no .sh script. A script goes when /var/packages has an
// entry of any kind named like the script minus ".sh", so Foreign.sh stays because the entry is
// "Foreign.sh". Neither the .sh.bak file nor the package entry is touched.
TEST(UpdatePkgRcScripts, RemovesScriptsOfInstalledPackages) {
    SysFixtureRoot root;
    REQUIRE_SYS_FIXTURE_ROOT(root);
    root.Mkdir("/usr/local/etc/rc.d");
    EXPECT_EQ(root.Run(UpdatePkgRcScripts), -1);  // nothing to look at
    root.Write("/usr/local/etc/rc.d/notes.txt", "");
    EXPECT_EQ(root.Run(UpdatePkgRcScripts), -1);

    root.Write("/usr/local/etc/rc.d/Installed.sh", "#!/bin/sh\n");
    root.Write("/usr/local/etc/rc.d/Marker.sh", "#!/bin/sh\n");
    root.Write("/usr/local/etc/rc.d/Foreign.sh", "#!/bin/sh\n");
    root.Write("/usr/local/etc/rc.d/Installed.sh.bak", "");
    root.Mkdir("/var/packages/Installed");
    root.Write("/var/packages/Marker", "");  // any kind of file counts
    root.Mkdir("/var/packages/Foreign.sh");  // the name without ".sh" is what counts
    EXPECT_EQ(root.Run(UpdatePkgRcScripts), 0);
    EXPECT_FALSE(root.Exists("/usr/local/etc/rc.d/Installed.sh"));
    EXPECT_FALSE(root.Exists("/usr/local/etc/rc.d/Marker.sh"));
    EXPECT_TRUE(root.Exists("/usr/local/etc/rc.d/Foreign.sh"));
    EXPECT_TRUE(root.Exists("/usr/local/etc/rc.d/Installed.sh.bak"));
    EXPECT_TRUE(root.Exists("/usr/local/etc/rc.d/notes.txt"));
    EXPECT_TRUE(root.Exists("/var/packages/Installed"));
}

// UpdateNtpToNtpd drops run_ntpdate and appends run_ntpd with the same value.
// UpdateNtpdToNtpClient turns run_ntpd into run_ntp_client and adds run_ntp_server="no" even when
// run_ntpd is absent. A missing old key is logged yet returns 0; a read-only /etc returns -1 with
// the file unchanged.
TEST(UpdateNtpSteps, MoveTheSwitchesOnce) {
    struct Case {
        const char *name;
        int (*fn)(void);
        const char *before;
        bool readOnlyEtc;
        int rc;
        const char *after;
        const char *message;
    };
    const Case cases[] = {
        {"ntpdate -> ntpd", UpdateNtpToNtpd, "unique=\"m\"\nrun_ntpdate=\"yes\"\nmaxdisks=\"2\"\n", false, 0,
         "unique=\"m\"\nmaxdisks=\"2\"\nrun_ntpd=\"yes\"\n", "updater: UpdateNtpToNtpd, err=0"},
        {"ntpdate absent", UpdateNtpToNtpd, "unique=\"m\"\nrun_ntpd=\"no\"\n", false, 0,
         "unique=\"m\"\nrun_ntpd=\"no\"\n", "Failed to get run_ntpdate in /etc/vexoinfo.conf.[0x2000 "},
        {"ntpdate, unwritable", UpdateNtpToNtpd, "run_ntpdate=\"yes\"\n", true, -1, "run_ntpdate=\"yes\"\n",
         "Failed to remove run_ntpdate in /etc/vexoinfo.conf.[0x"},
        {"ntpd -> client", UpdateNtpdToNtpClient, "unique=\"m\"\nrun_ntpd=\"yes\"\n", false, 0,
         "unique=\"m\"\nrun_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n", nullptr},
        {"ntpd absent", UpdateNtpdToNtpClient, "unique=\"m\"\n", false, 0, "unique=\"m\"\nrun_ntp_server=\"no\"\n",
         "Failed to get run_ntpd in /etc/vexoinfo.conf. [0x2000 "},
        {"ntpd, unwritable", UpdateNtpdToNtpClient, "run_ntpd=\"no\"\n", true, -1, "run_ntpd=\"no\"\n",
         "Failed to add run_ntp_server in /etc/vexoinfo.conf. [0x"},
    };
    for (const Case &c : cases) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        root.Write(kInfo, c.before);
        std::vector<std::string> ro;
        if (c.readOnlyEtc) ro.push_back("/etc");
        EXPECT_EQ(root.Run(c.fn, ro), c.rc) << c.name;
        EXPECT_EQ(root.Read(kInfo), c.after) << c.name;
        if (c.message) {
            EXPECT_TRUE(root.Logged(c.message)) << c.name << "\n" << root.LogDump();
        }
        // Only the writable cases run again, since a rerun without /etc in the list would no
        // longer hit the write failure.
        if (!c.readOnlyEtc) {
            // Again: the old key is gone, nothing moves.
            EXPECT_EQ(root.Run(c.fn), 0) << c.name;
            EXPECT_EQ(root.Read(kInfo), c.after) << c.name;
        }
    }
}

// Each trio rotates one place per run: usb takes sdcard's value, sdcard takes esata's and esata
// takes usb's. So 1,2,3 becomes 2,3,1, then 3,1,2, and the partition trio 10,20,30 moves the same
// way.
TEST(UpdateWarningPercent, RotatesOncePerRun) {
    SysFixtureRoot root;
    REQUIRE_SYS_FIXTURE_ROOT(root);
    root.Write(kInfo,
               "unique=\"m\"\n"
               "usb_disk_warning_percent=\"1\"\nsdcard_warning_percent=\"2\"\nesata_disk_warning_percent=\"3\"\n"
               "usb_partition_warning_percent=\"10\"\nsdcard_partition_warning_percent=\"20\"\n"
               "esata_partition_warning_percent=\"30\"\n");
    EXPECT_EQ(root.Run(UpdateWarningPercent), 0);
    EXPECT_EQ(root.Read(kInfo),
              "unique=\"m\"\n"
              "usb_disk_warning_percent=\"2\"\nsdcard_warning_percent=\"3\"\nesata_disk_warning_percent=\"1\"\n"
              "usb_partition_warning_percent=\"20\"\nsdcard_partition_warning_percent=\"30\"\n"
              "esata_partition_warning_percent=\"10\"\n");
    // Outside a table run there is no upgrade to record: each run moves one
    // more place (the record of an upgrade: rerun_steps_test).
    EXPECT_EQ(root.Run(UpdateWarningPercent), 0);
    EXPECT_EQ(root.Read(kInfo),
              "unique=\"m\"\n"
              "usb_disk_warning_percent=\"3\"\nsdcard_warning_percent=\"1\"\nesata_disk_warning_percent=\"2\"\n"
              "usb_partition_warning_percent=\"30\"\nsdcard_partition_warning_percent=\"10\"\n"
              "esata_partition_warning_percent=\"20\"\n");
}

TEST(UpdateWarningPercent, AMissingValueChangesNothing) {
    SysFixtureRoot root;
    REQUIRE_SYS_FIXTURE_ROOT(root);
    const std::string partitions =
        "usb_partition_warning_percent=\"10\"\nsdcard_partition_warning_percent=\"20\"\n"
        "esata_partition_warning_percent=\"30\"\n";
    // All six values are one rewrite: a half-rotated set could not be told
    // from a whole one by the next run.
    root.Write(kInfo, "usb_disk_warning_percent=\"1\"\nsdcard_warning_percent=\"2\"\n" + partitions);
    // With esata_disk_warning_percent missing the step returns -1, logs that key and writes none
    // of the six values.
    EXPECT_EQ(root.Run(UpdateWarningPercent), -1);
    EXPECT_EQ(root.Read(kInfo), "usb_disk_warning_percent=\"1\"\nsdcard_warning_percent=\"2\"\n" + partitions);
    EXPECT_TRUE(LoggedStep(root, "Failed to get key esata_disk_warning_percent from file /etc/vexoinfo.conf."))
        << root.LogDump();
    // The placeholder never reaches the file.
    EXPECT_EQ(root.Read(kInfo).find("0.01"), std::string::npos);

    const std::string all =
        "usb_disk_warning_percent=\"1\"\nsdcard_warning_percent=\"2\"\n"
        "esata_disk_warning_percent=\"3\"\n" +
        partitions;
    root.Write(kInfo, all);
    // With all six values present but /etc read-only, the failure names usb_disk_warning_percent
    // and the file stays byte for byte the same.
    EXPECT_EQ(root.Run(UpdateWarningPercent, {"/etc"}), -1);
    EXPECT_TRUE(LoggedStep(root, "Failed to Set key usb_disk_warning_percent to file /etc/vexoinfo.conf."))
        << root.LogDump();
    EXPECT_EQ(root.Read(kInfo), all);
}

}  // namespace
