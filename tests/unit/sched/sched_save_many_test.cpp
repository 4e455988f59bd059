// Many tasks saved at once and many crontab jobs removed at once: the store
// files and the crontab come out byte for byte as one save (or removal)
// after the other leaves them, written once each; a refused record fails
// alone; a failed write leaves every file as it was.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sched_internal.h"
#include "sched_root.h"
#include "vexo_schedule.h"
#include "vexosched.h"
#include "vlibc_error.h"

using schedtest::ReadFile;
using schedtest::WriteFile;

namespace {

const char kCrontab[] =
    "SHELL=/bin/sh\n"
    "#0\t1\t*\t*\t*\troot\t/usr/bin/job -a \"b\"\n"
    "0\t1\t*\t*\t*\troot\t/usr/bin/job -a \"a\"\n"
    "5\t2\t*\t*\t1\troot\t/usr/bin/job -a \"b\"\n"
    "0\t3\t*\t*\t*\troot\t/usr/bin/other\n"
    "7\t4\t*\t*\t*\troot\t/usr/bin/job -a \"b\"\n"
    "9\t5\t*\t*\t*\troot\t/usr/bin/job -a \"c\"";

std::string StoreOf(std::initializer_list<int> ids) {
    std::string s;
    for (int id : ids) {
        s += "[" + std::to_string(id) + "]\nid=" + std::to_string(id) + "\nname=Task " + std::to_string(id) +
             "\nrun hour=1\nrun min=2\napp=a\napp name=b\naction=c\nstate=enabled\ntype=daily\ncmd=\n";
    }
    return s;
}

struct Files {
    std::string store, live, crontab;
    bool operator==(const Files &o) const { return store == o.store && live == o.live && crontab == o.crontab; }
};

Files Now() { return {ReadFile(VEXO_SCHED_STORE_PATH), ReadFile(VEXO_SCHED_LIVE_PATH), ReadFile(VEXO_CRONTAB_PATH)}; }

void Reset(const std::string &store) {
    WriteFile(VEXO_SCHED_STORE_PATH, store);
    WriteFile(VEXO_SCHED_LIVE_PATH, store);
    WriteFile(VEXO_CRONTAB_PATH, kCrontab);
}

// The records of one batch: new tasks (some unnamed), edits of stored tasks,
// and one new task whose schedule cannot be run (refused alone).
std::vector<VEXO_SCHED_TASK *> Records() {
    std::vector<VEXO_SCHED_TASK *> v;
    for (int i = 0; i < 40; ++i) {
        VEXO_SCHED_TASK *t = sched_task_alloc();
        if (nullptr == t) return v;
        if (0 != i % 3) {
            snprintf(t->szName, sizeof t->szName, "backup %d", i);
        } else {
            t->szName[0] = '\0';  // named after its id when stored
        }
        t->type = VEXO_SCHED_TYPE_WEEKLY;
        snprintf(t->szWeek, sizeof t->szWeek, "%s", 0 == i % 2 ? "1000001" : "0111110");
        t->runHour = static_cast<uint32_t>(i % 24);
        t->runMin = static_cast<uint32_t>(i % 60);
        snprintf(t->szCmd, sizeof t->szCmd, "/usr/bin/job -a \"%d\"", i);
        if (7 == i) {
            t->type = VEXO_SCHED_TYPE_MONTHLY;
            t->startDay = 0;  // no run can have it
        }
        v.push_back(t);
    }
    for (int id : {2, 5}) {
        VEXO_SCHED_TASK *t = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
        if (0 != sched_task_load(id, t)) ADD_FAILURE() << id;
        snprintf(t->szCmd, sizeof t->szCmd, "/usr/bin/edited %d", id);
        t->canRunTaskSameTime = 1;
        v.push_back(t);
    }
    return v;
}

void Free(std::vector<VEXO_SCHED_TASK *> &v) {
    for (VEXO_SCHED_TASK *t : v)
        sched_task_free(t);
    v.clear();
}

class SchedSaveMany : public ::testing::Test {
protected:
    void SetUp() override {
        SCHED_REQUIRE_ROOT();
        setenv("TZ", "UTC", 1);
        tzset();
        unlink(VEXO_CROND_PID_PATH);
        VLIBCErrSet(0);
    }
};

TEST_F(SchedSaveMany, SameFilesAsOneSaveAfterTheOther) {
    // Ids 1, 2, 5, 6 stored: the new tasks fill 3, 4, then 7 on.
    const std::string store = StoreOf({1, 2, 5, 6});
    Reset(store);
    std::vector<VEXO_SCHED_TASK *> one = Records();
    ASSERT_EQ(42u, one.size());
    std::vector<int> want;
    for (VEXO_SCHED_TASK *t : one)
        want.push_back(sched_task_save(t));
    const Files expected = Now();

    Reset(store);
    std::vector<VEXO_SCHED_TASK *> many = Records();
    struct stat before;
    ASSERT_EQ(0, stat(VEXO_SCHED_STORE_PATH, &before));
    std::vector<int> got(many.size(), 99);
    EXPECT_EQ(-1, sched_task_save_many(many.data(), static_cast<int>(many.size()), got.data()));
    EXPECT_EQ(want, got);
    EXPECT_EQ(-1, want[7]);
    // Next trigger times are computed at the call: compared apart.
    Files now = Now();
    EXPECT_TRUE(expected.crontab == now.crontab);
    EXPECT_EQ(expected.store.size(), now.store.size());
    EXPECT_EQ(now.store, now.live);
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i]->id, many[i]->id) << i;
        EXPECT_STREQ(one[i]->szName, many[i]->szName) << i;
    }
    EXPECT_EQ(-1, many[7]->id);
    EXPECT_STREQ("backup 7", many[7]->szName);
    std::string a = expected.store, b = now.store;
    for (std::string *s : {&a, &b}) {
        for (size_t p; std::string::npos != (p = s->find("next trigger time="));)
            s->erase(p, s->find('\n', p) - p + 1);
    }
    EXPECT_EQ(a, b);
    // One write of each file: the store was replaced once (a new inode), and
    // nothing is left beside the files.
    struct stat after;
    ASSERT_EQ(0, stat(VEXO_SCHED_STORE_PATH, &after));
    EXPECT_NE(before.st_ino, after.st_ino);
    for (const std::string &n : schedtest::ListDir("/tmp"))
        EXPECT_EQ(std::string::npos, n.find("scheduled_tasks.")) << n;
    Free(one);
    Free(many);
}

// A section the library cannot read (no "run hour") still holds its id:
// the batch's new tasks take the free ids around it, and it stays.
TEST_F(SchedSaveMany, UnreadableSectionKeepsItsId) {
    const std::string bad = "[2]\nid=2\nname=broken\n";
    Reset(StoreOf({1}) + bad + StoreOf({4}));
    std::vector<VEXO_SCHED_TASK *> v;
    for (int i = 0; i < 2; ++i) {
        v.push_back(sched_task_alloc());
        ASSERT_NE(nullptr, v.back());
        snprintf(v.back()->szCmd, sizeof v.back()->szCmd, "/bin/true");
    }
    int results[2] = {-1, -1};
    EXPECT_EQ(0, sched_task_save_many(v.data(), 2, results));
    EXPECT_EQ(3, v[0]->id);
    EXPECT_EQ(5, v[1]->id);
    EXPECT_NE(std::string::npos, ReadFile(VEXO_SCHED_STORE_PATH).find(bad));
    Free(v);
}

TEST_F(SchedSaveMany, FailedWriteChangesNothing) {
    std::string store = StoreOf({1, 2, 5});
    // Big enough that every new store exceeds the file size limit.
    store +=
        "[9]\nid=9\nname=big\nrun hour=1\nrun min=2\napp=a\napp name=b\naction=c\nstate=disabled\n"
        "type=daily\ncmd=" +
        std::string(6000, 'Q') + "\n";
    Reset(store);
    const Files before = Now();
    int rc = schedtest::RunInChild([&] {
        std::vector<VEXO_SCHED_TASK *> v = Records();
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::vector<int> res(v.size(), 99);
        int got = sched_task_save_many(v.data(), static_cast<int>(v.size()), res.data());
        bool ok = -1 == got && VLIBC_ERR_WRITE == VLIBCErrGet();
        for (size_t i = 0; i < v.size(); ++i) {
            ok = ok && -1 == res[i];
            // New records keep the id and name they came with.
            if (i < 40) ok = ok && -1 == v[i]->id && (0 != i % 3 || '\0' == v[i]->szName[0]);
        }
        Free(v);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(before == Now());
    for (const std::string &n : schedtest::ListDir("/tmp"))
        EXPECT_EQ(std::string::npos, n.find("scheduled_tasks.")) << n;
    for (const std::string &n : schedtest::ListDir("/etc"))
        EXPECT_EQ(std::string::npos, n.find("crontab.")) << n;
    EXPECT_EQ(-1, sched_task_save_many(nullptr, 1, nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(0, sched_task_save_many(nullptr, 0, nullptr));
}

TEST_F(SchedSaveMany, RemoveManyAsOneRemovalAfterTheOther) {
    // A command with two lines given twice takes both, a commented line is
    // never taken, a command without a line is no error, the last line has
    // no line break.
    const std::vector<std::vector<const char *>> cases = {
        {"/usr/bin/job -a \"b\"", "/usr/bin/job -a \"a\"", "/usr/bin/job -a \"b\"", "/usr/bin/none"},
        {"/usr/bin/job -a \"c\""},
        {"/usr/bin/job"},
        {"/usr/bin/none"},
    };
    for (const auto &cmds : cases) {
        WriteFile(VEXO_CRONTAB_PATH, kCrontab);
        chmod(VEXO_CRONTAB_PATH, 0666);
        for (const char *c : cmds)
            ASSERT_EQ(0, VEXOScheduleRemoveNoHup(c));
        const std::string want = ReadFile(VEXO_CRONTAB_PATH);
        WriteFile(VEXO_CRONTAB_PATH, kCrontab);
        chmod(VEXO_CRONTAB_PATH, 0666);
        ASSERT_EQ(0, VEXOScheduleRemoveMany(cmds.data(), static_cast<int>(cmds.size()), 0)) << cmds[0];
        EXPECT_EQ(want, ReadFile(VEXO_CRONTAB_PATH)) << cmds[0];
        struct stat st;
        ASSERT_EQ(0, stat(VEXO_CRONTAB_PATH, &st));
        EXPECT_EQ(0644u, st.st_mode & 07777);
    }
    // Refused: nothing changes.
    WriteFile(VEXO_CRONTAB_PATH, kCrontab);
    const char *bad[] = {"/usr/bin/other", ""};
    EXPECT_EQ(-1, VEXOScheduleRemoveMany(bad, 2, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(std::string(kCrontab), ReadFile(VEXO_CRONTAB_PATH));
    // A failed rewrite leaves the crontab as it was.
    int rc = schedtest::RunInChild([] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {16, 16};
        setrlimit(RLIMIT_FSIZE, &rl);
        const char *cmds[] = {"/usr/bin/other"};
        return -1 == VEXOScheduleRemoveMany(cmds, 1, 0) && VLIBC_ERR_WRITE == VLIBCErrGet() ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::string(kCrontab), ReadFile(VEXO_CRONTAB_PATH));
    for (const std::string &n : schedtest::ListDir("/etc"))
        EXPECT_EQ(std::string::npos, n.find("crontab.")) << n;
}

}  // namespace
