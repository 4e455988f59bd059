// The time zone functions over a small appliance tree whose zone directory
// is built from the machine's tzdata.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "sys_fixture_root.h"
#include "sys_zone_fixture.h"
#include "vexo_time.h"
#include "vlibc_error.h"

namespace {

// The settings file that time_zone_get reads and VEXOZoneSet rewrites.
constexpr const char *kInfo = "/etc/vexoinfo.conf";

// Each case uses a fresh root with an optional settings file and a buffer filled with "untouched"
// beforehand. "Taipei" is 6 characters plus the NUL, so 7 bytes fit and 6 fail with needed = 7. A
// 300-character name needs 301. On failure the buffer must still read "untouched". The first
// timezone line wins. An empty value counts as not found, and needed stays 0 unless the buffer is
// too small.
TEST(TimeZoneGet, ReadsTheNameOrReportsTheSizeNeeded) {
    const std::string longName(300, 'z');
    struct Case {
        const char *name;
        const char *info;  // null: no settings file
        size_t cbBuf;
        int rc;
        const char *value;  // expected buffer content afterwards
        int32_t code;
        size_t needed;
    };
    const std::string longInfo = "timezone=\"" + longName + "\"\n";
    const Case cases[] = {
        {"quoted", "unique=\"x\"\ntimezone=\"Taipei\"\n", 256, 0, "Taipei", 0, 0},
        {"first line wins", "timezone=London\ntimezone=Fiji\n", 256, 0, "London", 0, 0},
        {"exact fit", "timezone=\"Taipei\"\n", 7, 0, "Taipei", 0, 0},
        {"one short", "timezone=\"Taipei\"\n", 6, -1, "untouched", VLIBC_ERR_BUFFER_TOO_SMALL, 7},
        {"long name", longInfo.c_str(), 256, -1, "untouched", VLIBC_ERR_BUFFER_TOO_SMALL, 301},
        {"no key", "unique=\"x\"\n", 256, -1, "untouched", VLIBC_ERR_NOT_FOUND, 0},
        {"empty value", "timezone=\n", 256, -1, "untouched", VLIBC_ERR_NOT_FOUND, 0},
        {"no file", nullptr, 256, -1, "untouched", VLIBC_ERR_OPEN, 0},
    };
    for (const Case &c : cases) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        if (c.info) root.Write(kInfo, c.info);
        std::string got;
        // The check runs inside the tree and reports through its return value. Codes 10, 11 and 12
        // name which part disagreed.
        int rc = root.Run([&] {
            char buf[512];
            // The marker shows whether the call wrote anything on failure, when the buffer must be
            // left as it was.
            snprintf(buf, sizeof buf, "untouched");
            size_t needed = 0;
            int r = time_zone_get(buf, c.cbBuf, &needed);
            // Report through the exit status: result, code and size agree.
            if (r != c.rc || 0 != strcmp(buf, c.value)) return 10;
            if (r < 0 && VLIBCErrGet() != c.code) return 11;
            if (needed != c.needed) return 12;
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.name;
    }
}

// The UTC value counts as true only when it equals "true" in any letter case, quoted or not:
// "truely" and a longer phrase give 0. A missing UTC key, an empty value or no clock file give -1.
TEST(VEXOZoneIsDayLightSaving, TrueInAnyCaseMeansUtc) {
    struct Case {
        const char *clock;  // null: no file
        int expected;
    };
    const Case cases[] = {
        {"UTC=true\n", 1},
        {"ZONE=\"Taipei\"\nUTC=\"TRUE\"\n", 1},
        {"UTC=True\n", 1},
        {"UTC=false\n", 0},
        {"UTC=yes\n", 0},
        {"UTC=truely\n", 0},
        {"UTC=\"a much longer word than true\"\n", 0},
        {"ZONE=\"Taipei\"\n", -1},
        {"UTC=\n", -1},
        {nullptr, -1},
    };
    for (const Case &c : cases) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        if (c.clock) root.Write("/etc/sysconfig/clock", c.clock);
        EXPECT_EQ(root.Run([] { return VEXOZoneIsDayLightSaving(); }), c.expected) << (c.clock ? c.clock : "(none)");
    }
}

// Skips when the host zones cannot be used. Otherwise it builds the zone tree and seeds four files
// with Taipei and UTC false, so each test can see exactly which lines a call changed.
class VEXOZoneSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SYS_FIXTURE_ROOT(root_);
        std::string why = SysZonesUnusable();
        if (!why.empty()) GTEST_SKIP() << why;
        SysAddZones(root_);
        root_.Write(kInfo, "unique=\"vexo_88f6281_vs210\"\ntimezone=\"Taipei\"\nmaxdisks=\"2\"\n");
        root_.Write("/etc/sysconfig/clock", "# hardware clock\nZONE=\"Taipei\"\nUTC=\"false\"\nARC=false\n");
        root_.Write("/etc/localtime", "old localtime");
        root_.Write("/etc/TZ", "CST-8\n");
    }

    // Offset east of UTC of the zone /etc/localtime now holds, as the C
    // library of a program started without TZ reads it inside the tree.
    int LocalOffsetInTree() {
        return root_.Run([] {
            unsetenv("TZ");
            tzset();
            time_t now = time(nullptr);
            struct tm tm;
            localtime_r(&now, &tm);
            // tm_gmtoff is in seconds east, so dividing by 900 gives quarter hours: Kathmandu at
            // +05:45 is 20700 seconds, which gives 23.
            return static_cast<int>(tm.tm_gmtoff / 900);  // quarter hours fit the exit status
        });
    }

    SysFixtureRoot root_;
    SysKernelZoneGuard kernelZone_;
};

// The cases run in sequence on one root, so each call starts from the files the previous one left.
// After each call, /etc/localtime must equal the tzdata file and /etc/TZ its footer plus a
// newline. The settings and clock files may change only in the zone and UTC values. Kwajalein is
// stored as Fiji.
TEST_F(VEXOZoneSetTest, MakesTheZoneCurrentEverywhere) {
    struct Case {
        const char *zone;
        int blUtc;
        const char *applied;  // appliance name after mapping
        const char *tzdata;
    };
    const Case cases[] = {
        {"London", 1, "London", "Europe/London"},        {"Kathmandu", 0, "Kathmandu", "Asia/Kathmandu"},  // +05:45
        {"Honolulu", 1, "Honolulu", "Pacific/Honolulu"},  // west of UTC
        {"Kwajalein", 0, "Fiji", "Pacific/Fiji"},         // dropped zone, same offset kept
        {"Taipei", 0, "Taipei", "Asia/Taipei"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_EQ(root_.Run([&] { return VEXOZoneSet(c.zone, c.blUtc); }), 0) << root_.LogDump();
        const std::string tzdata = SysSlurpHost(SysTzdataFile(c.tzdata));
        EXPECT_EQ(root_.Read("/etc/localtime"), tzdata);
        EXPECT_EQ(root_.Read("/etc/TZ"), SysTzFooter(tzdata) + "\n");
        EXPECT_EQ(root_.Read(kInfo),
                  std::string("unique=\"vexo_88f6281_vs210\"\ntimezone=\"") + c.applied + "\"\nmaxdisks=\"2\"\n");
        EXPECT_EQ(root_.Read("/etc/sysconfig/clock"), std::string("# hardware clock\nZONE=\"") + c.applied +
                                                          "\"\nUTC=\"" + (c.blUtc ? "true" : "false") +
                                                          "\"\nARC=false\n");
        // The zone's current offset in seconds east. The kernel's tz_minuteswest counts the other
        // way, so an offset of +3600 must show as -60.
        long offset = SysZoneOffsetNow(c.tzdata);
        // tz_minuteswest is compared only when Observable() allows it, while tz_dsttime must be 0
        // in every case.
        if (SysKernelZoneGuard::Observable()) {
            EXPECT_EQ(SysKernelZoneGuard::Now().tz_minuteswest, -offset / 60);
        }
        EXPECT_EQ(SysKernelZoneGuard::Now().tz_dsttime, 0);
        EXPECT_EQ(LocalOffsetInTree(), offset / 900);
        // Nothing half-done is left beside the files.
        for (const std::string dir : {"/etc", "/etc/sysconfig"}) {
            // No name may hold a temporary-file template or a dot after its first character,
            // except vexoinfo.conf, so a leftover such as "TZ.abc" fails the check.
            for (const std::string &name : root_.List(dir)) {
                EXPECT_EQ(name.find(".XXXXXX"), std::string::npos);
                EXPECT_EQ(name.find('.', 1) == std::string::npos || name == "vexoinfo.conf", true) << name;
            }
        }
    }
}

// Every refused zone must return -1 with its own code and leave all four files and tz_minuteswest
// as they were. A null zone is also refused.
TEST_F(VEXOZoneSetTest, RefusedZoneWritesNothing) {
    // A valid zone file with no tzlist entry, so only the list lookup can refuse it, with
    // NOT_FOUND.
    root_.Write("/usr/share/zoneinfo/Timezone/Unlisted", SysSlurpHost(SysTzdataFile("Asia/Tokyo")));
    root_.Write("/usr/share/zoneinfo/Timezone/Garbage", "not a zone file at all, but long enough to be read");
    // Garbage gets a tzlist entry so that it passes the lookup and fails only when its content is
    // read, with MALFORMED.
    root_.Write("/usr/share/zoneinfo/Timezone/tzlist",
                root_.Read("/usr/share/zoneinfo/Timezone/tzlist") + "Garbage=XYZ0\n");
    // The traversal target exists, so the BAD_ARGUMENT must come from checking the name, not from
    // a failed open.
    root_.Write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    root_.Mkdir("/usr/share/zoneinfo/Timezone/Dir");
    struct Case {
        const char *zone;
        int32_t code;
    };
    const Case cases[] = {
        {"", VLIBC_ERR_BAD_ARGUMENT},     {"../../../../etc/passwd", VLIBC_ERR_BAD_ARGUMENT},
        {"..", VLIBC_ERR_BAD_ARGUMENT},   {"Nowhere", VLIBC_ERR_OPEN},
        {"Dir", VLIBC_ERR_OPEN},          {"Unlisted", VLIBC_ERR_NOT_FOUND},
        {"Garbage", VLIBC_ERR_MALFORMED},
    };
    // Snapshot of the kernel zone and of the four files, compared after every refused case.
    const struct timezone before = SysKernelZoneGuard::Now();
    const std::string files[] = {kInfo, "/etc/sysconfig/clock", "/etc/localtime", "/etc/TZ"};
    std::vector<std::string> contents;
    for (const std::string &f : files)
        contents.push_back(root_.Read(f));
    for (const Case &c : cases) {
        // The lambda returns 0 only when the call fails and the error code matches, so one exit
        // status checks both.
        int rc = root_.Run([&] { return VEXOZoneSet(c.zone, 1) == -1 && VLIBCErrGet() == c.code ? 0 : 1; });
        EXPECT_EQ(rc, 0) << c.zone << "\n" << root_.LogDump();
        for (size_t i = 0; i < contents.size(); ++i)
            EXPECT_EQ(root_.Read(files[i]), contents[i]) << c.zone;
        EXPECT_EQ(SysKernelZoneGuard::Now().tz_minuteswest, before.tz_minuteswest) << c.zone;
    }
    EXPECT_EQ(root_.Run([] { return VEXOZoneSet(nullptr, 0) == -1 ? 0 : 1; }), 0);
}

TEST_F(VEXOZoneSetTest, UnwritableFileFailsAndLeavesItWhole) {
    // /etc/TZ cannot be replaced (a directory stands there): the zone file
    // and the settings are already written, /etc/TZ and the clock are not.
    std::filesystem::remove(root_.Host("/etc/TZ"));
    // The file inside makes /etc/TZ a directory that cannot be replaced by a file. This forces a
    // failure after /etc/localtime has been written but before the clock file is.
    root_.Write("/etc/TZ/keep", "x");
    ASSERT_EQ(root_.Run([] { return VEXOZoneSet("London", 1); }), -1);
    EXPECT_EQ(root_.Read("/etc/localtime"), SysSlurpHost(SysTzdataFile("Europe/London")));
    EXPECT_EQ(root_.Read("/etc/TZ/keep"), "x");
    EXPECT_EQ(root_.Read("/etc/sysconfig/clock"), "# hardware clock\nZONE=\"Taipei\"\nUTC=\"false\"\nARC=false\n");
    // The failed replacement must not leave a temporary "TZ." file behind in /etc.
    for (const std::string &name : root_.List("/etc"))
        EXPECT_EQ(name.find("TZ."), std::string::npos) << name;
}

// With a line given, the first line containing the key is replaced; if none contains it, the line
// is appended, and a newline is added first after an unterminated last line. With a null line,
// every line containing the key anywhere is deleted. Lines starting with # or ; never match. The
// return value counts the changed lines: "server" in the delete case removes 2, and a missing file
// gives -1.
TEST(TimeUpdateConf, ReplacesAppendsOrDeletesInOneRewrite) {
    struct Case {
        const char *name;
        const char *before;  // null: no file
        const char *key;
        const char *line;
        int rc;
        const char *after;  // null: file absent
    };
    const Case cases[] = {
        {"replace first", "server a\nserver b prefer\n", "server", "server c", 1, "server c\nserver b prefer\n"},
        {"append", "driftfile /x\n", "prefer", "server a prefer", 1, "driftfile /x\nserver a prefer\n"},
        {"append after unterminated line", "driftfile /x", "prefer", "server a prefer", 1,
         "driftfile /x\nserver a prefer\n"},
        {"comment never matches", "# server a\n;server b\n", "server", "server c", 1,
         "# server a\n;server b\nserver c\n"},
        {"delete all", "server a\n# server z\nlogfile /l\nserver b\n", "server", nullptr, 2,
         "# server z\nlogfile /l\n"},
        {"delete anywhere in line", "restrict x\nincludefile /etc/ntp.conf.pool\n", "includefile /etc/ntp.conf.pool",
         nullptr, 1, "restrict x\n"},
        {"delete nothing", "server a\n", "fudge", nullptr, 0, "server a\n"},
        {"empty file append", "", "prefer", "server 127.127.1.0 prefer", 1, "server 127.127.1.0 prefer\n"},
        {"missing file", nullptr, "server", nullptr, -1, nullptr},
    };
    for (const Case &c : cases) {
        SysFixtureRoot root;
        REQUIRE_SYS_FIXTURE_ROOT(root);
        // The mode 0640 is set so the check below can see that the rewrite keeps it.
        if (c.before) root.Write("/etc/ntp.conf", c.before, 0640);
        EXPECT_EQ(root.Run([&] { return time_update_conf(c.key, c.line); }), c.rc) << c.name;
        if (c.after) {
            EXPECT_EQ(root.Read("/etc/ntp.conf"), c.after) << c.name;
            struct stat st;
            ASSERT_EQ(stat(root.Host("/etc/ntp.conf").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;  // the mode survives the rewrite
        } else {
            EXPECT_FALSE(root.Exists("/etc/ntp.conf")) << c.name;
        }
        // /etc must hold ntp.conf only, so no temporary file is left beside it, or nothing at all
        // when the file was missing.
        EXPECT_EQ(root.List("/etc").size(), c.after ? 1u : 0u) << c.name;
    }
    SysFixtureRoot root;
    REQUIRE_SYS_FIXTURE_ROOT(root);
    // Here the lambda returns 1 when both conditions hold, so the expected value is 1, unlike the
    // tests above.
    EXPECT_EQ(root.Run([] { return time_update_conf("", "x") == -1 && VLIBCErrGet() == VLIBC_ERR_BAD_ARGUMENT; }), 1);
}

}  // namespace
