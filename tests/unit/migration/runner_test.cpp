// The migration runner against test tables shaped like the real ones, the
// version record reader and the command runner.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "updt_config.h"
#include "updt_execute.h"

namespace {

// Step IDs in call order; RunTable clears it first, so it holds one run only.
std::vector<int> gCalls;

// Each ID/RET pair is its own instantiation with its own address, so an entry logs itself and
// returns a fixed result.
template <int ID, int RET>
int Step()
{
    gCalls.push_back(ID);
    return RET;
}

// Same builds and events, in the same order, as the versioned table of the
// appliance: entry i records i when it runs.
#define E(id, build, event) {build, Step<id, 0>, event}
// Entries 1 to 4 have build 0 and run for any build; entry 30 is the only network-start (1) entry,
// and the null-step row with event 5 ends the table.
const CONFIG_UPDATE_ENTRY kVersioned[] = {
    E(1, 0, 4),     E(2, 0, 4),     E(3, 0, 4),     E(4, 0, 4),     E(5, 2170, 4),  E(6, 2173, 4),
    E(7, 2177, 4),  E(8, 2178, 4),  E(9, 2198, 4),  E(10, 2201, 4), E(11, 2205, 4), E(12, 2205, 4),
    E(13, 2520, 4), E(14, 2532, 4), E(15, 2534, 4), E(16, 2558, 4), E(17, 2615, 4), E(18, 2615, 4),
    E(19, 2636, 4), E(20, 3199, 4), E(21, 3134, 4), E(22, 3142, 4), E(23, 3157, 4), E(24, 3174, 4),
    E(25, 3174, 4), E(26, 3186, 4), E(27, 3187, 4), E(28, 3202, 4), E(29, 3716, 4), E(30, 3738, 1),
    E(31, 3736, 4), E(32, 3744, 4), E(33, 3763, 4), E(34, 3763, 4), E(35, 3767, 4), E(36, 3768, 4),
    E(37, 3790, 4), E(38, 3792, 4), E(39, 3798, 4), {0, nullptr, 5},
};
// All builds are 0, so only the event selects: 2 picks 101 and 104, 4 picks 102 and 106 to 108, 1
// picks 103, 105 and 109.
const CONFIG_UPDATE_ENTRY kEveryBoot[] = {
    E(101, 0, 2), E(102, 0, 4), E(103, 0, 1), E(104, 0, 2), E(105, 0, 1),
    E(106, 0, 4), E(107, 0, 4), E(108, 0, 4), E(109, 0, 1), {0, nullptr, 5},
};
#undef E

// Returns the called IDs in order; the runner's own return value goes to pResult when one is
// given.
std::vector<int> RunTable(int32_t build, int32_t event, const CONFIG_UPDATE_ENTRY *table, int *pResult = nullptr)
{
    gCalls.clear();
    int rc = ConfigUpdateRun(build, event, table);
    if (pResult) {
        *pResult = rc;
    }
    return gCalls;
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i) {
        v.push_back(i);
    }
    return v;
}

std::vector<int> Cat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> v;
    for (const auto &p : parts) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

TEST(ConfigUpdateRun, SelectsByEventAndBuildInTableOrder)
{
    struct Case {
        const char *name;
        int32_t build;
        int32_t event;
        const CONFIG_UPDATE_ENTRY *table;
        std::vector<int> expected;
    };
    // Trace of the first case, build 3199 and event 4: entries 1 to 4 (build 0), 20 (equal), 28,
    // 29 and 31 to 39 (above) run; 21 to 27 (3134 to 3187) are older and 30 has event 1.
    const Case cases[] = {
        // Equality runs; 3134 (after 3199 in the table) is older and skipped.
        {"3199 service start", 3199, 4, kVersioned, Cat({Range(1, 4), {20, 28, 29}, Range(31, 39)})},
        {"3738 network start", 3738, 1, kVersioned, {30}},
        {"3739 network start", 3739, 1, kVersioned, {}},
        {"deruv start runs nothing", 2000, 3, kVersioned, {}},
        // "all" matches every event, including the network entry 30, and
        // keeps the table order (3199 before 3134, 3738 before 3736).
        {"all from 3100", 3100, 5, kVersioned, Cat({Range(1, 4), Range(20, 39)})},
        {"all from 1", 1, 5, kVersioned, Range(1, 39)},
        {"every boot, service start", 3199, 4, kEveryBoot, {102, 106, 107, 108}},
        {"every boot, network start", 3738, 1, kEveryBoot, {103, 105, 109}},
        {"every boot, space assemble", 1, 2, kEveryBoot, {101, 104}},
        {"every boot, all", 99999, 5, kEveryBoot, Range(101, 109)},
        // Build numbers compare unsigned: a negative pre-upgrade build is
        // above every entry, so only unversioned entries run.
        {"negative build", -1, 4, kVersioned, Range(1, 4)},
    };
    for (const Case &c : cases) {
        // Starts at 1 so a runner that never sets its result cannot pass as 0.
        int rc = 1;
        EXPECT_EQ(RunTable(c.build, c.event, c.table, &rc), c.expected) << c.name;
        EXPECT_EQ(rc, 0) << c.name;
    }
}

TEST(ConfigUpdateRun, FailedStepsAreCountedButNeverStopTheRun)
{
    // Build 2500, event 4: step 1 (build 0) returns -1, steps 2 and 3 (3000 ≥ 2500) return -5 and
    // 7, step 4 (2000 < 2500) is skipped, step 5 returns 0. The run goes on past each failure and
    // reports -1, not the step's -5.
    const CONFIG_UPDATE_ENTRY table[] = {
        {0, Step<1, -1>, 4},   {3000, Step<2, -5>, 4}, {3000, Step<3, 7>, 4},
        {2000, Step<4, -1>, 4}, {0, Step<5, 0>, 4},     {0, nullptr, 5},
    };
    int rc = 0;
    EXPECT_EQ(RunTable(2500, 4, table, &rc), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(rc, -1);

    // A positive result is a success; the skipped failing step does not count.
    const CONFIG_UPDATE_ENTRY positive[] = {{0, Step<1, 3>, 4}, {100, Step<2, -1>, 4}, {0, nullptr, 5}};
    // rc still holds -1 from above, so this 0 comes from this run; step 2 (build 100) is below
    // 2500 and never runs.
    EXPECT_EQ(RunTable(2500, 4, positive, &rc), (std::vector<int>{1}));
    EXPECT_EQ(rc, 0);

    // A table holding only its terminator runs nothing and succeeds; a null table gives -1.
    const CONFIG_UPDATE_ENTRY empty[] = {{0, nullptr, 5}};
    EXPECT_EQ(RunTable(1, 5, empty, &rc), (std::vector<int>{}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ConfigUpdateRun(1, 5, nullptr), -1);
}

TEST(ConfigUpdateTables, CompiledInTablesAreTerminatedAndNopRunsEveryBoot)
{
    // The real steps rewrite this machine's files: the tables are walked,
    // never run, here (the simulated appliance runs them).
    EXPECT_EQ(MigrateNop(), 0);
    // Entries never carry event 5, and each table ends with a null step, build 0 and event 5,
    // without which the walk would run past the array.
    for (const CONFIG_UPDATE_ENTRY *table : {UpdateConfigTable, MigrateConfigTable}) {
        const CONFIG_UPDATE_ENTRY *p = table;
        while (p->pfnStep) {
            EXPECT_GE(p->event, 1);
            EXPECT_LE(p->event, 4);
            ++p;
        }
        EXPECT_EQ(p->buildNumber, 0u);
        EXPECT_EQ(p->event, 5);
    }
    bool nopEveryBoot = false;
    // Every migrate entry has build 0, so the event alone picks them, and one of them is
    // MigrateNop at service start (4).
    for (const CONFIG_UPDATE_ENTRY *p = MigrateConfigTable; p->pfnStep; ++p) {
        nopEveryBoot |= p->pfnStep == MigrateNop && 0 == p->buildNumber && 4 == p->event;
        EXPECT_EQ(p->buildNumber, 0u);
    }
    EXPECT_TRUE(nopEveryBoot);
}

class VersionFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's and creates a unique directory, so concurrent runs never share
        // a VERSION file.
        char tmpl[] = "/tmp/cfgupd_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/VERSION";
    }
    void TearDown() override
    {
        // unlink just fails when a case created no file; rmdir succeeds once the directory is
        // empty again.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    void Write(const std::string &text)
    {
        std::ofstream(path, std::ios::trunc) << text;
    }
    std::string dir, path;
};

TEST_F(VersionFile, ReadsBuildSmallFixAndEvent)
{
    struct Case {
        const char *content;
        const char *event;
        int rc;
        int32_t build, smallFix, eventNo;
    };
    // Event names map to before_network_start 1, before_space_assemble 2, before_deruv_start 3,
    // before_service_start 4 and all 5, case-sensitively ("ALL" fails). The build takes leading
    // digits ("3211abc" gives 3211), quoted or not; 0, no digits, an overflowing value or no key
    // fail. A missing or empty smallfixnumber reads as -1.
    const Case cases[] = {
        {"buildnumber=\"3211\"\nsmallfixnumber=\"2\"\n", "before_service_start", 0, 3211, 2, 4},
        {"buildnumber=3211abc\n", "before_network_start", 0, 3211, -1, 1},
        {"buildnumber=3738\n", "before_space_assemble", 0, 3738, -1, 2},
        {"buildnumber=3738\n", "before_deruv_start", 0, 3738, -1, 3},
        {"buildnumber=3738\nsmallfixnumber=\n", "all", 0, 3738, -1, 5},
        {"buildnumber=0\n", "all", -1, 0, 0, 0},
        {"buildnumber=abc\n", "all", -1, 0, 0, 0},
        {"buildnumber=99999999999999\n", "all", -1, 0, 0, 0},
        {"majorversion=4\n", "all", -1, 0, 0, 0},
        {"buildnumber=3211\n", "boot", -1, 0, 0, 0},
        {"buildnumber=3211\n", "ALL", -1, 0, 0, 0},
        {"\x01\x02\xff\xfe binary\0garbage", "all", -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Write(c.content);
        // Filled with 7 so a field the reader leaves unset shows as a mismatch.
        CONFIG_UPDATE_INFO info = {7, 7, 7};
        int rc = ConfigUpdateInfoGet(path.c_str(), c.event, &info);
        EXPECT_EQ(rc, c.rc) << c.content << " / " << c.event;
        if (rc == 0) {
            EXPECT_EQ(info.buildNumber, c.build) << c.content;
            EXPECT_EQ(info.smallFixNumber, c.smallFix) << c.content;
            EXPECT_EQ(info.event, c.eventNo) << c.content;
        }
    }
}

TEST_F(VersionFile, RefusesMissingArgumentsAndFiles)
{
    CONFIG_UPDATE_INFO info = {};
    EXPECT_EQ(ConfigUpdateInfoGet(nullptr, "all", &info), -1);
    EXPECT_EQ(ConfigUpdateInfoGet(path.c_str(), nullptr, &info), -1);
    EXPECT_EQ(ConfigUpdateInfoGet(path.c_str(), "all", nullptr), -1);
    EXPECT_EQ(ConfigUpdateInfoGet("", "all", &info), -1);
    EXPECT_EQ(ConfigUpdateInfoGet(path.c_str(), "all", &info), -1);  // not created
    EXPECT_EQ(ConfigUpdateInfoGet(dir.c_str(), "all", &info), -1);   // a directory
}

TEST(UPDTExecute, OnlyExitStatusZeroSucceeds)
{
    // Commands go through a shell: "exit 3" sets the status and $$ is the shell itself, which the
    // kill cases end by signal. Anything but a normal exit with status 0 gives -1.
    const std::pair<const char *, int> cases[] = {
        {"true", 0},
        {"exit 0", 0},
        {"false", -1},
        {"exit 3", -1},
        {"/nonexistent/program", -1},
        // Killed by a signal: the work was not done.
        {"kill -KILL $$", -1},
        {"kill -TERM $$", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTExecute(c.first), c.second) << c.first;
    }
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}

}  // namespace

namespace {

TEST(UPDTShellRun, ReturnsTheShellsWaitStatus)
{
    // Here the raw wait status comes back, to be decoded with the W* macros, instead of the 0 or
    // -1 of UPDTExecute.
    int status = UPDTShellRun("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    status = UPDTShellRun("/nonexistent/program 2>/dev/null");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);  // the shell ran; the command was not found
    status = UPDTShellRun("kill -TERM $$");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(UPDTShellRun("exit 0"), 0);
    EXPECT_EQ(UPDTShellRun(nullptr), -1);
}

}  // namespace
