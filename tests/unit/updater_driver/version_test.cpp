// Version records and the version rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "private_fs.h"
#include "updt_driver.h"
#include "updt_status.h"
#include "updt_decimal.h"
#include "updt_version.h"

namespace {

// Builds a system version with every other field zeroed, deriving vxosVersion as major * 100 +
// minor % 100. For example, Sys(4, 1, 2668) gives 401 and Sys(3, 10, 2000) gives 310.
SYS_VERSION_INFO Sys(int major, int minor, int build, int phase = 0) {
    SYS_VERSION_INFO s = {};
    s.majorVersion = major;
    s.minorVersion = minor;
    s.vxosVersion = major * 100 + minor % 100;
    s.buildNumber = build;
    s.buildPhase = phase;
    return s;
}

// The package side uses the same derivation. Patch(4, 2, 3211) gets vxosVersion 402, the value
// UPDTReadPatchVersion is expected to produce for kGoodPatch.
PATCH_VERSION_INFO Patch(int major, int minor, int build, int phase = 0) {
    PATCH_VERSION_INFO p = {};
    p.majorVersion = major;
    p.minorVersion = minor;
    p.vxosVersion = major * 100 + minor % 100;
    p.buildNumber = build;
    p.buildPhase = phase;
    return p;
}

TEST(CompareVersion, RulesInOrderWithTheirCodesAndMessages) {
    REQUIRE_PRIVATE_FS();
    struct Case {
        const char *name;
        SYS_VERSION_INFO sys;
        PATCH_VERSION_INFO patch;
        int network, equal;
        int rc, result;
        const char *extramsg;  // null: the message file stays absent
        const char *logLine;   // expected in the update log on success
    };
    // The log shows versions as major.minor.phase.build, so Sys(4, 1, 2668, 3) appears as
    // 4.1.3.2668. "minor not compared" passes from 4.9 to 4.0 because only the build number, 3000
    // against 3001, decides there.
    const Case cases[] = {
        {"4.1 to 4.2", Sys(4, 1, 2668), Patch(4, 2, 3211), 0, 0, 0, 0, nullptr,
         "Upgrade from version 4.1.0.2668 to version 4.2.0.3211"},
        {"phases shown", Sys(4, 1, 2668, 3), Patch(5, 0, 3211, 7), 0, 0, 0, 0, nullptr,
         "Upgrade from version 4.1.3.2668 to version 5.0.7.3211"},
        {"system major 1", Sys(1, 9, 100), Patch(4, 2, 3211), 1, 1, -1, 13, nullptr, nullptr},
        {"package major 1 before other rules", Sys(3, 10, 9000), Patch(1, 0, 1), 0, 0, -1, 13, nullptr, nullptr},
        {"2.0 needs 2.2", Sys(2, 0, 1000), Patch(4, 2, 3211), 0, 0, -1, 20, UPDT_MSG_UPGRADE_22, nullptr},
        {"2.1 is sent to 4.0", Sys(2, 1, 1000), Patch(4, 2, 3211), 0, 0, -1, 20, UPDT_MSG_UPGRADE_40, nullptr},
        {"3.10 needs 4.0", Sys(3, 10, 2000), Patch(4, 2, 3211), 0, 0, -1, 20, UPDT_MSG_UPGRADE_40, nullptr},
        {"3.10 network install passes", Sys(3, 10, 2000), Patch(4, 2, 3211), 1, 0, 0, 0, nullptr,
         "Upgrade from version 3.10.0.2000 to version 4.2.0.3211"},
        {"same build refused", Sys(4, 2, 3211), Patch(4, 2, 3211), 0, 0, -1, 10, nullptr, nullptr},
        {"same build allowed on disk", Sys(4, 2, 3211), Patch(4, 2, 3211), 1, 1, 0, 0, nullptr,
         "Upgrade from version 4.2.0.3211 to version 4.2.0.3211"},
        {"older build", Sys(4, 2, 3300), Patch(4, 3, 3211), 1, 1, -1, 10, nullptr, nullptr},
        {"minor not compared", Sys(4, 9, 3000), Patch(4, 0, 3001), 0, 0, 0, 0, nullptr,
         "Upgrade from version 4.9.0.3000 to version 4.0.0.3001"},
    };
    // Both files are removed before each case, so what is read afterwards comes from this case
    // alone. This also lets the access checks prove that the rule function created neither file.
    for (const Case &c : cases) {
        unlink(UPDT_MESSAGE_FILE);
        unlink(UPDT_LOG_FILE);
        // The rules alone decide the same and write nothing.
        int ruleResult = -5;
        // The sentinels -5 and "unset" show whether the rule function stores both outputs.
        // EXPECT_STREQ against a null extramsg passes only if a null pointer was stored.
        const char *szRuleMessage = "unset";
        EXPECT_EQ(UPDTVersionRule(&c.sys, &c.patch, c.network, c.equal, &ruleResult, &szRuleMessage), c.rc) << c.name;
        EXPECT_EQ(ruleResult, c.result) << c.name;
        EXPECT_STREQ(szRuleMessage, c.extramsg) << c.name;
        EXPECT_EQ(access(UPDT_MESSAGE_FILE, F_OK), -1) << c.name;
        EXPECT_EQ(access(UPDT_LOG_FILE, F_OK), -1) << c.name;
        int result = 0;
        EXPECT_EQ(UPDTCompareVersion(&c.sys, &c.patch, c.network, c.equal, &result), c.rc) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        std::string message = Slurp(UPDT_MESSAGE_FILE);
        if (c.extramsg) {
            // The message file holds a single key=value line whose value is quoted and ends in a
            // newline.
            EXPECT_EQ(message, std::string("extramsg=\"") + c.extramsg + "\"\n") << c.name;
        } else {
            EXPECT_EQ(message, "") << c.name;
        }
        std::string log = Slurp(UPDT_LOG_FILE);
        if (c.logLine) {
            // The expected line is searched with a leading tab and a trailing newline, matching
            // the update log's layout of a time stamp, a tab and then the text.
            EXPECT_NE(log.find(std::string("\t") + c.logLine + "\n"), std::string::npos) << c.name << ": " << log;
        } else {
            EXPECT_EQ(log, "") << c.name;
        }
    }
    // A null argument makes the call return -1 before anything is written, so result still holds
    // 99 afterwards.
    SYS_VERSION_INFO s = Sys(4, 1, 1);
    PATCH_VERSION_INFO p = Patch(4, 2, 2);
    int result = 99;
    EXPECT_EQ(UPDTCompareVersion(nullptr, &p, 0, 0, &result), -1);
    EXPECT_EQ(UPDTCompareVersion(&s, nullptr, 0, 0, &result), -1);
    EXPECT_EQ(UPDTCompareVersion(&s, &p, 0, 0, nullptr), -1);
    EXPECT_EQ(result, 99);
}

// A complete package VERSION text with all seven keys. Each fault case below is derived from it by
// dropping one key or replacing its value.
const char kGoodPatch[] =
    "unique=\"vexo_88f6281_ds211j\"\nmajorversion=\"4\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
    "buildnumber=\"3211\"\nextractsize=\"270000\"\npackageextractsize=\"1000\"\nindexdbextractsize=\"20\"\n";

// Copies the text line by line and drops every line that starts with key followed by '='. Because
// the prefix test is anchored at the line start, dropping "extractsize" leaves
// "packageextractsize" in place. Every line, including the last, must end in '\n', as kGoodPatch's
// lines do.
std::string Without(const std::string &text, const std::string &key) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos + 1);
        if (line.rfind(key + "=", 0) != 0) {
            out += line;
        }
        pos = end + 1;
    }
    return out;
}

// Removes any earlier line for key and appends the new one at the end, so the key moves to the
// last line. Nesting two calls replaces two keys, as in the "version 0.99" case.
std::string With(const std::string &text, const std::string &key, const std::string &value) {
    return Without(text, key) + key + "=" + value + "\n";
}

// Each test gets a fresh directory from mkdtemp, and file is the VERSION path inside it. TearDown
// removes the whole tree, quoting the path in single quotes.
class PackageDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pkg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/VERSION";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir, file;
};

// Content faults give 7. A missing unique key, or binary text that has none, gives 9, while an
// empty file gives 7, so emptiness is refused before the unique check. Negative sizes, build 0 and
// major 0 are refused here, size 0 is accepted, and major 1 is accepted because code 13 for it
// comes only from the version rules.
TEST_F(PackageDir, PatchVersionFileFaultsGiveTheirCodes) {
    const std::string good = kGoodPatch;
    struct Case {
        const char *name;
        std::string content;
        int rc, result;
    };
    const Case cases[] = {
        {"good", good, 0, 0},
        {"empty file", "", -1, 7},
        {"no unique", Without(good, "unique"), -1, 9},
        {"binary",
         std::string("\x7f"
                     "ELF\x01\x02\x00\x00garbage\xff\xfe",
                     18),
         -1, 9},
        {"no major", Without(good, "majorversion"), -1, 7},
        {"no minor", Without(good, "minorversion"), -1, 7},
        {"no phase", Without(good, "buildphase"), -1, 7},
        {"no build", Without(good, "buildnumber"), -1, 7},
        {"no extract size", Without(good, "extractsize"), -1, 7},
        {"no package size", Without(good, "packageextractsize"), -1, 7},
        {"no indexdb size", Without(good, "indexdbextractsize"), -1, 7},
        {"major too long for its buffer", With(good, "majorversion", "12345"), -1, 7},
        {"build too long for its buffer", With(good, "buildnumber", "123456789"), -1, 7},
        {"size past 64 bits", With(good, "extractsize", "99999999999999999999999"), -1, 7},
        // A negative size would pass every room check.
        {"negative extract size", With(good, "extractsize", "-270000"), -1, 7},
        {"negative package size", With(good, "packageextractsize", "-1"), -1, 7},
        {"negative indexdb size", With(good, "indexdbextractsize", "-9223372036854775808"), -1, 7},
        {"size 0 is valid", With(good, "indexdbextractsize", "0"), 0, 0},
        {"build 0", With(good, "buildnumber", "0"), -1, 7},
        {"build letters", With(good, "buildnumber", "abc"), -1, 7},
        {"version 0.99", With(With(good, "majorversion", "0"), "minorversion", "99"), -1, 7},
        {"version 1.0 is valid here", With(With(good, "majorversion", "1"), "minorversion", "0"), 0, 0},
        {"phase text", With(good, "buildphase", "beta"), 0, 0},
    };
    // The same VERSION file is rewritten for each case and read into a freshly zeroed record.
    for (const Case &c : cases) {
        Spit(file, c.content);
        PATCH_VERSION_INFO info = {};
        int result = 0;
        EXPECT_EQ(UPDTReadPatchVersion(dir.c_str(), &info, &result), c.rc) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }

    // A full read of the good text. vxosVersion comes out as 4 * 100 + 2 = 402.
    Spit(file, good);
    PATCH_VERSION_INFO info = {};
    int result = 0;
    ASSERT_EQ(UPDTReadPatchVersion(dir.c_str(), &info, &result), 0);
    EXPECT_STREQ(info.szUnique, "vexo_88f6281_ds211j");
    EXPECT_EQ(info.majorVersion, 4);
    EXPECT_EQ(info.minorVersion, 2);
    EXPECT_EQ(info.buildPhase, 0);
    EXPECT_EQ(info.buildNumber, 3211);
    EXPECT_EQ(info.vxosVersion, 402);
    EXPECT_EQ(info.extractSize, 270000);
    EXPECT_EQ(info.packageExtractSize, 1000);
    EXPECT_EQ(info.indexdbExtractSize, 20);

    // Not a readable regular file.
    chmod(file.c_str(), 0200);
    EXPECT_EQ(UPDTReadPatchVersion(dir.c_str(), &info, &result), -1);
    EXPECT_EQ(result, 7);
    unlink(file.c_str());
    mkdir(file.c_str(), 0755);
    result = 0;
    EXPECT_EQ(UPDTReadPatchVersion(dir.c_str(), &info, &result), -1);
    EXPECT_EQ(result, 7);
    rmdir(file.c_str());
    result = 0;
    EXPECT_EQ(UPDTReadPatchVersion(dir.c_str(), &info, &result), -1);
    EXPECT_EQ(result, 7);
    result = 0;
    EXPECT_EQ(UPDTReadPatchVersion(std::string(2000, 'a').c_str(), &info, &result), -1);
    EXPECT_EQ(result, 7);
    // With a null directory the call leaves result untouched at 42.
    result = 42;
    EXPECT_EQ(UPDTReadPatchVersion(nullptr, &info, &result), -1);
    EXPECT_EQ(result, 42);
}

// The package directory is its owner's: whatever stands at "VERSION" is
// opened once, never followed, never waited on, bounded in size, and a
// second name of another file (a root-only one, say) is not read.
TEST_F(PackageDir, PatchVersionFileIsReadOnceFromWhatWasChecked) {
    const std::string good = kGoodPatch;
    const std::string real = dir + "/real";
    using Plant = int (*)(const std::string &file, const std::string &real);
    const struct {
        const char *name;
        Plant plant;
        int rc;
    } cases[] = {
        {"plain file", [](const std::string &f, const std::string &r) { return rename(r.c_str(), f.c_str()); }, 0},
        {"link to a good file",
         [](const std::string &f, const std::string &r) { return symlink(r.c_str(), f.c_str()); }, -1},
        {"second name", [](const std::string &f, const std::string &r) { return link(r.c_str(), f.c_str()); }, -1},
        {"FIFO", [](const std::string &f, const std::string &) { return mkfifo(f.c_str(), 0644); }, -1},
        {"past the size bound",
         [](const std::string &f, const std::string &r) {
             // The text is the good content plus UPDT_VERSION_TEXT_MAX '#' bytes, so it runs past
             // the bound by the length of the good content.
             Spit(f, Slurp(r) + std::string(UPDT_VERSION_TEXT_MAX, '#'));
             return 0;
         },
         -1},
        {"at the size bound",
         [](const std::string &f, const std::string &r) {
             // The good text is padded to exactly UPDT_VERSION_TEXT_MAX bytes, and it is accepted
             // with the trailing '#' run. This needs the good text to be no longer than the bound.
             std::string text = Slurp(r);
             Spit(f, text + std::string(UPDT_VERSION_TEXT_MAX - text.size(), '#'));
             return 0;
         },
         0},
    };
    // For each case VERSION is removed, the real file is rewritten, and the case plants something
    // under VERSION. On refusal the result is 7 and buildNumber stays at its zeroed 0, so a
    // rejected file fills in no field. "plain file" uses rename, which leaves a single name, while
    // "second name" links real and leaves two names.
    for (const auto &c : cases) {
        unlink(file.c_str());
        Spit(real, good);
        ASSERT_EQ(c.plant(file, real), 0) << c.name;
        PATCH_VERSION_INFO info = {};
        int result = 0;
        EXPECT_EQ(UPDTReadPatchVersion(dir.c_str(), &info, &result), c.rc) << c.name;
        EXPECT_EQ(result, c.rc == 0 ? 0 : 7) << c.name;
        EXPECT_EQ(info.buildNumber, c.rc == 0 ? 3211 : 0) << c.name;
        unlink(real.c_str());
    }

    // The same through the directory's descriptor, and the content once
    // read is all the parse uses.
    Spit(file, good);
    // The text is loaded relative to the directory's descriptor and then the file is rewritten
    // with build 9999. Parsing the loaded text still yields 3211, so UPDTParsePatchVersion reads
    // nothing more from the path it is given.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    UPDT_VERSION_TEXT text;
    ASSERT_EQ(UPDTLoadPatchVersionText(fd, "VERSION", &text), 0);
    close(fd);
    Spit(file, With(good, "buildnumber", "9999"));
    PATCH_VERSION_INFO info = {};
    int result = 0;
    ASSERT_EQ(UPDTParsePatchVersion(&text, file.c_str(), &info, &result), 0);
    EXPECT_EQ(info.buildNumber, 3211);
}

// The system version comes from two files under etc.defaults: vexoinfo.conf for unique, whose
// faults give 8, and VERSION for the numbers, whose faults give 6. In the good case the quotes
// around "vexo_x" are stripped and 4.1 yields vxosVersion 401.
TEST_F(PackageDir, SystemVersionFaultsGiveTheirCodes) {
    mkdir((dir + "/etc.defaults").c_str(), 0755);
    const std::string info = dir + "/etc.defaults/vexoinfo.conf";
    const std::string version = dir + "/etc.defaults/VERSION";
    const std::string good = "majorversion=\"4\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"2668\"\n";
    struct Case {
        const char *name;
        const char *unique;  // null: no vexoinfo.conf
        std::string version;
        int rc, result;
    };
    const Case cases[] = {
        {"good", "unique=\"vexo_x\"\n", good, 0, 0},
        {"no settings file", nullptr, good, -1, 8},
        {"no unique", "model=x\n", good, -1, 8},
        {"no major", "unique=x\n", Without(good, "majorversion"), -1, 6},
        {"no minor", "unique=x\n", Without(good, "minorversion"), -1, 6},
        {"no phase", "unique=x\n", Without(good, "buildphase"), -1, 6},
        {"no build", "unique=x\n", Without(good, "buildnumber"), -1, 6},
        {"build 0", "unique=x\n", With(good, "buildnumber", "0"), -1, 6},
        {"version 0.5", "unique=x\n", With(good, "majorversion", "0"), -1, 6},
        {"garbage", "unique=x\n", std::string("\xff\xfe\x00\x01zz", 6), -1, 6},
    };
    for (const Case &c : cases) {
        // vexoinfo.conf is removed first, so a case with a null unique really has no settings
        // file.
        unlink(info.c_str());
        if (c.unique) {
            Spit(info, c.unique);
        }
        Spit(version, c.version);
        SYS_VERSION_INFO sys = {};
        int result = 0;
        EXPECT_EQ(UPDTReadSystemVersion(dir.c_str(), &sys, &result), c.rc) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        if (c.rc == 0) {
            EXPECT_STREQ(sys.szUnique, "vexo_x");
            EXPECT_EQ(sys.vxosVersion, 401);
            EXPECT_EQ(sys.buildNumber, 2668);
        }
    }
    // The VERSION file replaced by a directory.
    unlink(version.c_str());
    // VERSION replaced by a directory while vexoinfo.conf is present gives 6.
    mkdir(version.c_str(), 0755);
    Spit(info, "unique=x\n");
    SYS_VERSION_INFO sys = {};
    int result = 0;
    EXPECT_EQ(UPDTReadSystemVersion(dir.c_str(), &sys, &result), -1);
    EXPECT_EQ(result, 6);
}

// UPDTDecimal32 behaves like atoi: it skips leading blanks, takes a sign, stops at the first
// non-digit and yields 0 when there are no digits, but it saturates instead of overflowing.
// UPDTDecimal64 uses the same prefix parsing and returns -1 only when the value passes INT64_MAX;
// INT64_MAX + 1 is refused. "x" returns 0 and stores 0.
TEST(Decimal, AtoiStyleConversionsNeverOverflow) {
    const std::pair<const char *, int32_t> cases32[] = {
        {"3211", 3211},
        {"3211abc", 3211},
        {"  42", 42},
        {"-7", -7},
        {"+8", 8},
        {"abc", 0},
        {"", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
    };
    for (const auto &c : cases32) {
        EXPECT_EQ(UPDTDecimal32(c.first), c.second) << c.first;
    }
    int64_t v = 0;
    EXPECT_EQ(UPDTDecimal64("9223372036854775807", &v), 0);
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_EQ(UPDTDecimal64("9223372036854775808", &v), -1);
    EXPECT_EQ(UPDTDecimal64("-12x", &v), 0);
    EXPECT_EQ(v, -12);
    EXPECT_EQ(UPDTDecimal64("x", &v), 0);
    EXPECT_EQ(v, 0);
}

}  // namespace
