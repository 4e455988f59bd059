// The scheduled-task library: the store, the default task and next free id,
// the crontab sync, the public operations, the accessors, the power
// backend's ids, running tasks, plugins, and the failures and planted links
// that must leave the store and the crontab as they were.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sched_internal.h"
#include "sched_root.h"
#include "vexo_schedule.h"
#include "vexosched.h"
#include "vexoschedgetter.h"
#include "vexoschedsetter.h"
#include "vlibc_base64.h"
#include "vlibc_error.h"

using schedtest::ReadFile;
using schedtest::WriteFile;

namespace {

// Crontab content that belongs to neither task backend: each sync must keep these lines as they
// are, and CrontabWith and the tests compare against it byte for byte.
const char kForeign[] =
    "SHELL=/bin/sh\n"
    "PATH=/usr/local/sbin:/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin\n"
    "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
    "0\t3\t*\t*\t*\troot\t/usr/vexo/bin/autoupdate.php\n";

// Deleter for TaskPtr, so every task a test gets from sched_task_alloc, or builds with calloc in
// NewTask, is released through sched_task_free when the pointer goes out of scope.
struct TaskFree {
    void operator()(VEXO_SCHED_TASK *p) const { sched_task_free(p); }
};
using TaskPtr = std::unique_ptr<VEXO_SCHED_TASK, TaskFree>;

// Builds an empty task by hand instead of through sched_task_alloc. calloc zeroes every field and
// byte, and only the backend and the new-task id -1 are set, so load calls start from a known
// state.
TaskPtr NewTask() {
    VEXO_SCHED_TASK *p = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
    p->backend = VEXO_SCHED_BACKEND_VEXOSCHEDULE;
    p->id = -1;
    return TaskPtr(p);
}

// Base64-encodes s the way the store holds commands. The buffer is 4 bytes per started 3-byte
// group plus one for the terminator; for "/bin/true" (9 bytes) that is (9 + 2) / 3 * 4 + 1 = 13.
std::string B64(const std::string &s) {
    std::vector<char> out((s.size() + 2) / 3 * 4 + 1);
    VLIBCBase64Encode(s.data(), s.size(), out.data(), out.size());
    return out.data();
}

// A store section with every required key; `extra` lines replace or add keys.
std::string Section(int id, std::map<std::string, std::string> over = {}) {
    // The keys are kept in a std::map, so the section lists them in alphabetical key order, not
    // the order written here. An override value of "-" deletes the key, and any other value
    // replaces or adds it.
    std::map<std::string, std::string> kv = {
        {"id", std::to_string(id)},
        {"name", "Task " + std::to_string(id)},
        {"run hour", "3"},
        {"run min", "30"},
        {"app", "app"},
        {"app name", "App"},
        {"action", "run"},
        {"cmd", B64("/bin/true")},
        {"state", "enabled"},
        {"type", "daily"},
    };
    for (auto &o : over) {
        if ("-" == o.second) {
            kv.erase(o.first);
        } else {
            kv[o.first] = o.second;
        }
    }
    // Each section starts with its id in brackets on its own line, followed by one key=value line
    // per key.
    std::string s = "[" + std::to_string(id) + "]\n";
    for (auto &p : kv)
        s += p.first + "=" + p.second + "\n";
    return s;
}

// Puts the same text in the persistent store and the live copy, so a read gives the same tasks
// whichever of the two the library reads.
void WriteStore(const std::string &content) {
    WriteFile(VEXO_SCHED_STORE_PATH, content);
    WriteFile(VEXO_SCHED_LIVE_PATH, content);
}

class SchedTask : public ::testing::Test {
protected:
    // Each test starts from the same state: both store copies, the crond pid file and the power
    // store removed, the plugin directory empty, the crontab holding only kForeign, and the
    // library's error code cleared.
    void SetUp() override {
        SCHED_REQUIRE_ROOT();
        // UTC makes the trigger times in NextTriggerTime independent of the host's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        unlink(VEXO_SCHED_STORE_PATH);
        unlink(VEXO_SCHED_LIVE_PATH);
        unlink(VEXO_CROND_PID_PATH);
        unlink(VEXO_AUTOPOWER_STORE_PATH);
        schedtest::MkDirs(VEXO_SCHED_PLUGIN_DIR);
        for (const std::string &n : schedtest::ListDir(VEXO_SCHED_PLUGIN_DIR)) {
            unlink((std::string(VEXO_SCHED_PLUGIN_DIR) + "/" + n).c_str());
        }
        WriteFile(VEXO_CRONTAB_PATH, kForeign);
        VLIBCErrSet(0);
    }
    // The patterns match the work files "<target>.XXXXXX" and the set-aside names, so any test
    // that makes one on purpose has to remove it before this runs.
    void TearDown() override {
        // No work file or temporary file may be left behind.
        for (const std::string &n : schedtest::ListDir("/tmp")) {
            EXPECT_EQ(std::string::npos, n.find("scheduled_tasks.")) << n;
        }
        for (const std::string &n : schedtest::ListDir("/etc"))
            EXPECT_EQ(std::string::npos, n.find("crontab.")) << n;
    }
};

// Returns the id a new task would get for this store, read back from the "Task N" default name
// that sched_task_alloc gives. -100 means allocation failed and -200 means the name had another
// form; neither can be confused with a real id.
int32_t NextIdOf(const std::string &store) {
    WriteStore(store);
    TaskPtr t(sched_task_alloc());
    if (!t) return -100;
    int32_t id = -1;
    if (1 != sscanf(t->szName, "Task %" SCNd32, &id)) return -200;
    return id;
}

TEST_F(SchedTask, NextFreeId) {
    struct {
        std::vector<int> ids;
        int32_t next;
    } cases[] = {
        {{1, 2, 4}, 3}, {{2, 3}, 1}, {{}, 1}, {{1, 2, 3}, 4}, {{1}, 2}, {{4, 1, 2}, 3}, {{1, 3, 4, 6}, 2}, {{7}, 1},
    };
    // Each store is built from the listed ids in the order given. The expected value is the
    // smallest positive id not in the list, so {4, 1, 2} gives 3 and {7} gives 1.
    for (const auto &c : cases) {
        std::string store;
        for (int id : c.ids)
            store += Section(id);
        EXPECT_EQ(c.next, NextIdOf(store)) << "ids " << c.ids.size();
    }
    // A section the library cannot read (no "run hour") still holds its id.
    EXPECT_EQ(3, NextIdOf(Section(1) + Section(2, {{"run hour", "-"}}) + Section(4)));
    // An id no new one can be told apart from fails the default task.
    for (int bad : {-3, -1}) {
        // The section for the bad id comes after a valid section 1, so the failure is caused by
        // the bad id alone.
        WriteStore(Section(1) + Section(bad));
        VLIBCErrSet(0);
        EXPECT_EQ(nullptr, sched_task_alloc()) << bad;
        EXPECT_EQ(VLIBC_ERR_FORMAT, VLIBCErrGet()) << bad;
    }
    // No store at all.
    unlink(VEXO_SCHED_LIVE_PATH);
    unlink(VEXO_SCHED_STORE_PATH);
    TaskPtr t(sched_task_alloc());
    ASSERT_TRUE(t);
    EXPECT_STREQ("Task 1", t->szName);
}

// Ids 1 and 2 are taken, so the default name must carry 3.
TEST_F(SchedTask, DefaultTask) {
    WriteStore(Section(1) + Section(2));
    TaskPtr t(sched_task_alloc());
    ASSERT_TRUE(t);
    EXPECT_EQ(VEXO_SCHED_BACKEND_VEXOSCHEDULE, t->backend);
    EXPECT_EQ(-1, t->id);
    EXPECT_STREQ("Task 3", t->szName);
    EXPECT_EQ(0u, t->runHour);
    EXPECT_EQ(0u, t->runMin);
    EXPECT_EQ(0u, t->startYear);
    EXPECT_EQ(0u, t->startMonth);
    EXPECT_EQ(0u, t->startDay);
    EXPECT_STREQ("", t->szApp);
    EXPECT_STREQ("", t->szAppName);
    EXPECT_STREQ("", t->szAction);
    EXPECT_STREQ("", t->szCmd);
    EXPECT_EQ(VEXO_SCHED_STATE_ENABLED, t->state);
    EXPECT_EQ(VEXO_SCHED_TYPE_DAILY, t->type);
    // Everything else from the table's defaults.
    EXPECT_STREQ("1111111", t->szWeek);
    EXPECT_STREQ("VEXO.XUI.TaskScheduler.EditDialog", t->szEditDialog);
    EXPECT_EQ(1, t->canEditOwner);
    EXPECT_EQ(1, t->canEditName);
    EXPECT_EQ(1, t->listable);
    EXPECT_EQ(1, t->canRunFromUi);
    EXPECT_EQ(1, t->canDeleteFromUi);
    EXPECT_EQ(1, t->canEditFromUi);
    EXPECT_EQ(1, t->canRunAppSameTime);
    EXPECT_EQ(0, t->canRunTaskSameTime);
    EXPECT_EQ(0, t->simpleEditForm);
    EXPECT_EQ(0u, t->repeatHour);
    // Loading id -1 gives the same default.
    TaskPtr u = NewTask();
    ASSERT_EQ(0, sched_task_load(-1, u.get()));
    // memcmp covers all sizeof bytes of the struct, pNext included, so loading id -1 must fill the
    // task exactly as sched_task_alloc does.
    EXPECT_EQ(0, memcmp(t.get(), u.get(), sizeof *u));
}

TEST_F(SchedTask, ReadingKeys) {
    struct {
        const char *what;
        std::map<std::string, std::string> over;
        bool readable;
    } cases[] = {
        {"all required keys", {}, true},
        {"no run hour", {{"run hour", "-"}}, false},
        {"no cmd", {{"cmd", "-"}}, false},
        {"no state", {{"state", "-"}}, false},
        {"unknown state", {{"state", "running"}}, false},
        {"unknown type", {{"type", "hourly"}}, false},
        {"cmd not base64", {{"cmd", "not base64!"}}, false},
        {"run hour not a number", {{"run hour", "3x"}}, false},
        {"negative run hour", {{"run hour", "-3"}}, false},
        {"run hour 24", {{"run hour", "24"}}, false},
        {"monthly on day 0", {{"type", "monthly"}, {"start day", "0"}}, false},
        {"weekly without a day", {{"type", "weekly"}, {"week", "0000000"}}, false},
        {"yearly on February 30", {{"type", "yearly"}, {"start month", "2"}, {"start day", "30"}}, false},
        {"no listable", {{"listable", "-"}}, true},
        {"quoted and padded values", {{"name", "  \"My task\"  "}}, true},
    };
    // The variant section sits between two valid ones (1 and 9), so the list count of 3 or 2 shows
    // that only the variant is dropped and its neighbours are still read.
    for (const auto &c : cases) {
        WriteStore(Section(1) + Section(5, c.over) + Section(9));
        TaskPtr t = NewTask();
        VLIBCErrSet(0);
        EXPECT_EQ(c.readable ? 0 : -1, sched_task_load(5, t.get())) << c.what;
        // A bad section is left out of the list, the others stay.
        VEXO_SCHED_TASK *list = nullptr;
        EXPECT_EQ(c.readable ? 3 : 2, sched_vexoschedule_list(&list, nullptr, nullptr)) << c.what;
        int n = 0;
        for (VEXO_SCHED_TASK *p = list; p; p = p->pNext) {
            EXPECT_EQ(VEXO_SCHED_BACKEND_VEXOSCHEDULE, p->backend);
            ++n;
        }
        EXPECT_EQ(c.readable ? 3 : 2, n) << c.what;
        sched_task_list_free(list);
        if (!c.readable) continue;
        EXPECT_EQ(5, t->id) << c.what;
        EXPECT_EQ(1, t->listable) << c.what;
        // Section writes no "start year" and no "listable", so 2012 and 1 are the values a load
        // gives when those keys are absent.
        EXPECT_EQ(2012u, t->startYear) << c.what;
        EXPECT_STREQ("/bin/true", t->szCmd) << c.what;
    }
    // A store with this one section, checking the value itself: surrounding blanks and one pair of
    // quotes are trimmed.
    WriteStore(Section(5, {{"name", "  \"My task\"  "}}));
    TaskPtr t = NewTask();
    ASSERT_EQ(0, sched_task_load(5, t.get()));
    EXPECT_STREQ("My task", t->szName);
}

TEST_F(SchedTask, UnknownIdsAndArguments) {
    WriteStore(Section(1));
    TaskPtr t = NewTask();
    // The list includes ids in the power backend's ranges, but no power entry was saved, so each
    // is also reported as not found.
    for (int32_t id : {2, 1000, 59999999, 60000000, 70000000 + 1270000 + 2359, 99999999, INT32_MAX}) {
        VLIBCErrSet(0);
        EXPECT_EQ(-1, sched_task_load(id, t.get())) << id;
        EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet()) << id;
        EXPECT_EQ(-1, sched_task_get(id, t.get())) << id;
    }
    // Unlike -1, which loads the default task, -2 is refused as an argument.
    EXPECT_EQ(-1, sched_task_load(-2, t.get()));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, sched_task_load(1, nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, sched_task_free(nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    // No backend has the id -7, so create reports not found instead of writing anything.
    t->backend = -7;
    EXPECT_EQ(-1, sched_task_create(t.get()));
    EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet());
}

// The foreign lines and then the task line (its "%d" the id 12), if any.
std::string CrontabWith(const char *line) {
    std::string want = kForeign;
    if (nullptr == line) return want;
    std::string l = line;
    l.replace(l.find("%d"), 2, "12");
    return want + l + "\n";
}

// The line the sync writes for each kind of task.
TEST_F(SchedTask, SyncLines) {
    struct {
        const char *what;
        std::map<std::string, std::string> over;
        const char *line;  // null: no line
    } cases[] = {
        {"daily at 03:30", {}, "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"weekly Sunday and Saturday",
         {{"type", "weekly"}, {"week", "1000001"}},
         "30\t3\t*\t*\t0,6\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"weekly any non-0 mark",
         {{"type", "weekly"}, {"week", "0x10020"}},
         "30\t3\t*\t*\t1,2,5\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"monthly",
         {{"type", "monthly"}, {"start day", "15"}},
         "30\t3\t15\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"yearly",
         {{"type", "yearly"}, {"start month", "7"}, {"start day", "4"}},
         "30\t3\t4\t7\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"once",
         {{"type", "once"}, {"start year", "2030"}, {"start month", "12"}, {"start day", "31"}},
         "30\t3\t31\t12\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"repeat hours",
         {{"run hour", "2"}, {"last work hour", "20"}, {"repeat hour", "6"}},
         "30\t2,8,14,20\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"repeat past the window",
         {{"run hour", "5"}, {"last work hour", "3"}, {"repeat hour", "2"}},
         "30\t5\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"repeat that misses the end",
         {{"run hour", "0"}, {"last work hour", "23"}, {"repeat hour", "5"}},
         "30\t0,5,10,15,20\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"disabled", {{"state", "disabled"}}, nullptr},
        {"not existed", {{"state", "NotExisted"}}, nullptr},
    };
    // The sync is called through the schedule backend's table directly, so only the crontab
    // rewrite is tested, without any save in between.
    const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
    ASSERT_NE(nullptr, b);
    for (const auto &c : cases) {
        WriteStore(Section(12, c.over));
        // Before each sync the crontab holds a stale task line (id 99, runner under /tmp) and mode
        // 0600. The sync must drop that line and keep the file's mode rather than apply its own.
        WriteFile(VEXO_CRONTAB_PATH, std::string(kForeign) + "1\t1\t*\t*\t*\troot\t/tmp/vexoschedtask --run id=99\n",
                  0600);
        ASSERT_EQ(0, b->pfnSync()) << c.what;
        EXPECT_EQ(CrontabWith(c.line), ReadFile(VEXO_CRONTAB_PATH)) << c.what;
        struct stat st;
        ASSERT_EQ(0, stat(VEXO_CRONTAB_PATH, &st));
        EXPECT_EQ(0600u, st.st_mode & 07777) << "the crontab keeps its mode";
    }
}

// Stores as people and other tools write them: the sync reads each key as
// the store reader does (blanks and one pair of quotes trimmed, the key up
// to the first '=', a later line winning, a NUL byte ending the line's
// text), wherever the line falls in the buffer.
TEST_F(SchedTask, SyncReadsHandWrittenStores) {
    const std::string plain = Section(12);
    // Replaces the first occurrence of `from` in the plain section. The EXPECT inside flags a case
    // whose pattern was not found, so that case cannot pass by accident.
    auto with = [&](const std::string &from, const std::string &to) {
        std::string s = plain;
        size_t at = s.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        return s.replace(at, from.size(), to);
    };
    std::string crlf;
    // Same section with every "\n" turned into "\r\n".
    for (char c : plain)
        crlf += '\n' == c ? std::string("\r\n") : std::string(1, c);
    struct {
        std::string what;
        std::string store;
        const char *line;  // "%d" is the id; null: no line
    } cases[] = {
        {"blanks around key and value", with("run min=30\n", "  run min \t=  5 \t\n"),
         "5\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"a key after many blanks", with("run min=30\n", std::string(22, ' ') + "run min=6\n"),
         "6\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"a quoted value", with("run hour=3\n", "run hour=\"4\"\n"),
         "30\t4\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"CRLF line ends", crlf, "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"a later line wins, the last without a newline", plain + "run min=7",
         "7\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"keys named inside values and a line without '='",
         with("name=Task 12\n", "name=x run min=9\ncan run task same time=run hour=1\nrun min 8\n"),
         "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"a NUL byte ends the value", with("run min=30\n", std::string("run min=5\0 7\n", 13)),
         "5\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"a NUL byte before '=' leaves no pair", plain + std::string("run\0min=9\n", 10),
         "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
        {"a required key missing", with("state=enabled\n", "stat=enabled\n"), nullptr},
        {"a second section of the id", plain + with("run min=30\n", "run min=1\n"),
         "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=%d"},
    };
    const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
    ASSERT_NE(nullptr, b);
    for (const auto &c : cases) {
        // The same store after a line of every length, so its keys and line
        // ends fall at other offsets of the buffer.
        for (int pad = 0; pad < 9; ++pad) {
            std::string store = c.store;
            store.insert(store.find('\n') + 1, "owner=" + std::string(static_cast<size_t>(pad), '0') + "\n");
            WriteStore(store);
            WriteFile(VEXO_CRONTAB_PATH, kForeign, 0600);
            ASSERT_EQ(0, b->pfnSync()) << c.what;
            EXPECT_EQ(CrontabWith(c.line), ReadFile(VEXO_CRONTAB_PATH)) << c.what << ", pad " << pad;
        }
    }
}

TEST_F(SchedTask, SyncKeepsForeignLinesAndOrdersById) {
    // The store lists ids out of order (7, 2, 3, 1), and 2 is disabled, so the expected crontab
    // shows both the ascending order and the omission.
    WriteStore(Section(7) + Section(2, {{"state", "disabled"}}) + Section(3) + Section(1, {{"run min", "5"}}));
    // An old crontab without a final newline, with stale task lines (under
    // the runner's old path in /tmp and under its own) and a commented-out
    // one naming the runner: all of them are the library's and go.
    WriteFile(VEXO_CRONTAB_PATH, std::string(kForeign) + "#0 0 * * * root /tmp/vexoschedtask --run id=4\n" +
                                     "5\t5\t*\t*\t*\troot\t/tmp/vexoschedtask --run id=7\n" +
                                     "6\t6\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=8\n" +
                                     "0 1 * * * root /bin/last");
    ASSERT_EQ(0, sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE)->pfnSync());
    // Foreign lines keep their order and "/bin/last" gains its final newline. All four of the
    // library's old lines are gone, the commented one too, and task lines follow in id order 1, 3,
    // 7.
    EXPECT_EQ(std::string(kForeign) + "0 1 * * * root /bin/last\n" +
                  "5\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=1\n"
                  "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=3\n"
                  "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=7\n",
              ReadFile(VEXO_CRONTAB_PATH));
}

// What others or killed writers leave around the store does not stop the
// next write: a directory at the live copy's name is set aside (and the two
// copies end equal), and work files "<target>.XXXXXX" that killed writers
// of ours left are removed, while another user's is not.
TEST_F(SchedTask, WritesGetPastWhatIsLeftAround) {
    WriteStore(Section(1));
    unlink(VEXO_SCHED_LIVE_PATH);
    // A directory stands at the live copy's name, so the write cannot simply replace it as a file.
    ASSERT_EQ(0, mkdir(VEXO_SCHED_LIVE_PATH, 0777));
    struct {
        const char *path;
        bool old;
        uid_t owner;
        bool stays;
    } left[] = {
        {"/tmp/scheduled_tasks.Ab3dE9", true, 0, false},   {"/usr/vexo/etc/scheduled_tasks.x0Y1z2", true, 0, false},
        {"/etc/crontab.QwErTy", true, 0, false},           {"/tmp/scheduled_tasks.fresh1", false, 0, false},
        {"/tmp/scheduled_tasks.users1", true, 1000, true}, {"/tmp/scheduled_tasks.toolong1", true, 0, true},
    };
    // Two timespecs, access time and modification time, both an hour back. AT_SYMLINK_NOFOLLOW
    // sets them on the path itself.
    const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const auto &l : left) {
        WriteFile(l.path, "partial", 0600);
        ASSERT_EQ(0, chown(l.path, l.owner, l.owner));
        if (l.old) {
            ASSERT_EQ(0, utimensat(AT_FDCWD, l.path, hourAgo, AT_SYMLINK_NOFOLLOW));
        }
    }
    TaskPtr t(sched_task_alloc());
    ASSERT_TRUE(t);
    snprintf(t->szCmd, sizeof t->szCmd, "/bin/true");
    ASSERT_EQ(0, sched_task_create(t.get()));
    EXPECT_EQ(2, t->id);
    EXPECT_EQ(ReadFile(VEXO_SCHED_STORE_PATH), ReadFile(VEXO_SCHED_LIVE_PATH));
    EXPECT_NE(std::string::npos, ReadFile(VEXO_SCHED_LIVE_PATH).find("[2]\n"));
    for (const auto &l : left) {
        EXPECT_EQ(l.stays, schedtest::Exists(l.path)) << l.path;
        // Removed whether it stayed or not, so TearDown does not see it.
        unlink(l.path);
    }
    // The directory moved aside must show up exactly once under a "scheduled_tasks.aside." name.
    // It is removed here because its name would otherwise trip TearDown's check of /tmp.
    int aside = 0;
    for (const std::string &n : schedtest::ListDir("/tmp")) {
        if (0 == n.rfind("scheduled_tasks.aside.", 0)) {
            EXPECT_EQ(0, rmdir(("/tmp/" + n).c_str()));
            ++aside;
        }
    }
    EXPECT_EQ(1, aside);
}

TEST_F(SchedTask, CreateEditRemove) {
    // Id 3 is the gap between the stored ids, so the first save must create id 3.
    WriteStore(Section(1) + Section(2) + Section(4));
    TaskPtr t(sched_task_alloc());
    ASSERT_TRUE(t);
    // An empty name is replaced by the default "Task 3" on save, as the next checks show.
    t->szName[0] = '\0';
    t->runHour = 3;
    t->runMin = 30;
    // The command holds quotes, and the store must hold its base64 form, not the raw text.
    snprintf(t->szCmd, sizeof t->szCmd, "echo 'hello'");
    ASSERT_EQ(0, sched_task_save(t.get()));
    EXPECT_EQ(3, t->id);
    EXPECT_STREQ("Task 3", t->szName);
    const std::string stored = ReadFile(VEXO_SCHED_STORE_PATH);
    EXPECT_EQ(stored, ReadFile(VEXO_SCHED_LIVE_PATH));
    EXPECT_NE(std::string::npos, stored.find("[3]\n"));
    EXPECT_NE(std::string::npos, stored.find("cmd=" + B64("echo 'hello'") + "\n"));
    EXPECT_NE(std::string::npos,
              ReadFile(VEXO_CRONTAB_PATH).find("30\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexoschedtask --run id=3\n"));
    struct stat st;
    // lstat checks the live path itself, not a link target: it must be root's and mode 0644.
    ASSERT_EQ(0, lstat(VEXO_SCHED_LIVE_PATH, &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0644u, st.st_mode & 07777);

    // Edit: disabled, the line goes; the section stays.
    TaskPtr u = NewTask();
    ASSERT_EQ(0, sched_task_load(3, u.get()));
    EXPECT_STREQ("echo 'hello'", u->szCmd);
    u->state = VEXO_SCHED_STATE_DISABLED;
    ASSERT_EQ(0, sched_task_save(u.get()));
    EXPECT_EQ(std::string::npos, ReadFile(VEXO_CRONTAB_PATH).find("id=3\n"));
    ASSERT_EQ(0, sched_task_load(3, u.get()));
    EXPECT_EQ(VEXO_SCHED_STATE_DISABLED, u->state);

    // An edit of a task that is not stored is refused and changes nothing.
    const std::string before = ReadFile(VEXO_SCHED_STORE_PATH);
    // Id 55 is not stored, so the save is refused and the store stays byte for byte the same.
    u->id = 55;
    EXPECT_EQ(-1, sched_task_save(u.get()));
    EXPECT_EQ(before, ReadFile(VEXO_SCHED_STORE_PATH));

    // Remove: 1, then 0 with nothing copied.
    const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
    // pfnRemove returns the number of sections removed: 1 for a stored id, then 0 once it is gone,
    // and in that case the store is not rewritten.
    EXPECT_EQ(1, b->pfnRemove(3));
    EXPECT_EQ(-1, sched_task_load(3, u.get()));
    const std::string after = ReadFile(VEXO_SCHED_STORE_PATH);
    EXPECT_EQ(std::string::npos, after.find("[3]"));
    EXPECT_EQ(0, b->pfnRemove(3));
    EXPECT_EQ(after, ReadFile(VEXO_SCHED_STORE_PATH));

    // A task whose schedule the crontab cannot hold is not stored.
    TaskPtr bad(sched_task_alloc());
    // A monthly task on day 0 gives a crontab day field of 0, which is refused; the id stays -1,
    // so nothing was assigned.
    bad->type = VEXO_SCHED_TYPE_MONTHLY;
    bad->startDay = 0;
    VLIBCErrSet(0);
    EXPECT_EQ(-1, sched_task_create(bad.get()));
    EXPECT_EQ(-1, bad->id);
    EXPECT_EQ(after, ReadFile(VEXO_SCHED_STORE_PATH));
    // Nor one whose name would add lines of its own to the store.
    TaskPtr inj(sched_task_alloc());
    // A name holding line breaks would start a new section with its own cmd in the store, so
    // create must refuse it.
    snprintf(inj->szName, sizeof inj->szName, "x\n[9]\ncmd=%s", B64("rm -rf /").c_str());
    EXPECT_EQ(-1, sched_task_create(inj.get()));
    EXPECT_EQ(after, ReadFile(VEXO_SCHED_STORE_PATH));
}

// Without a live copy (after a restart /tmp is empty) the persistent store
// is read, and a new task joins the stored ones instead of replacing them.
TEST_F(SchedTask, MissingLiveCopyReadsThePersistentStore) {
    // Only the persistent store holds tasks; the live copy is absent.
    WriteFile(VEXO_SCHED_STORE_PATH, Section(1) + Section(2));
    unlink(VEXO_SCHED_LIVE_PATH);
    TaskPtr t(sched_task_alloc());
    ASSERT_TRUE(t);
    EXPECT_STREQ("Task 3", t->szName);
    ASSERT_EQ(0, sched_task_create(t.get()));
    const std::string store = ReadFile(VEXO_SCHED_STORE_PATH);
    for (const char *s : {"[1]\n", "[2]\n", "[3]\n"})
        EXPECT_NE(std::string::npos, store.find(s)) << s;
    EXPECT_EQ(store, ReadFile(VEXO_SCHED_LIVE_PATH));
}

// Links and files another user planted at the live copy's name: never
// written through, never read.
TEST_F(SchedTask, PlantedLiveCopy) {
    // Each case plants something at the live path, then checks that reads come from the persistent
    // store and writes leave the planted target untouched.
    const std::string victim = "/etc/victim";
    struct {
        const char *what;
        std::function<void()> plant;
    } cases[] = {
        {"symbolic link", [&] { ASSERT_EQ(0, symlink(victim.c_str(), VEXO_SCHED_LIVE_PATH)); }},
        {"hard link", [&] { ASSERT_EQ(0, link("/tmp/victim-copy", VEXO_SCHED_LIVE_PATH)); }},
        {"file of another user",
         [&] {
             WriteFile(VEXO_SCHED_LIVE_PATH, Section(1, {{"cmd", B64("/tmp/evil")}}) + Section(2));
             ASSERT_EQ(0, chown(VEXO_SCHED_LIVE_PATH, 1000, 1000));
         }},
        {"file others can write",
         [&] {
             WriteFile(VEXO_SCHED_LIVE_PATH, Section(1, {{"cmd", B64("/tmp/evil")}}) + Section(2), 0666);
         }},
    };
    for (const auto &c : cases) {
        // The persistent store holds only section 1, while the planted files also carry a section
        // 2 with another command. Reading 1 as "/bin/true" and failing on 2 shows the planted
        // content was not used.
        WriteFile(VEXO_SCHED_STORE_PATH, Section(1));
        unlink(VEXO_SCHED_LIVE_PATH);
        // The victims are rewritten in every case, so a write that went through a link in an
        // earlier case cannot hide in a later one.
        WriteFile(victim, "precious\n");
        WriteFile("/tmp/victim-copy", "precious\n");
        c.plant();
        TaskPtr t = NewTask();
        ASSERT_EQ(0, sched_task_load(1, t.get())) << c.what;
        EXPECT_STREQ("/bin/true", t->szCmd) << c.what << ": the planted content was read";
        EXPECT_EQ(-1, sched_task_load(2, t.get())) << c.what;
        TaskPtr n(sched_task_alloc());
        // Id 2 comes from the persistent store; the planted section 2 would have pushed it to 3.
        ASSERT_EQ(0, sched_task_create(n.get())) << c.what;
        EXPECT_EQ(2, n->id) << c.what;
        EXPECT_EQ("precious\n", ReadFile(victim)) << c.what;
        EXPECT_EQ("precious\n", ReadFile("/tmp/victim-copy")) << c.what;
        struct stat st;
        // After create the live path must be a new regular file: root's, one link, mode 0644, and
        // equal to the persistent store.
        ASSERT_EQ(0, lstat(VEXO_SCHED_LIVE_PATH, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ(0u, st.st_uid) << c.what;
        EXPECT_EQ(1u, st.st_nlink) << c.what;
        EXPECT_EQ(0644u, st.st_mode & 07777) << c.what;
        EXPECT_EQ(ReadFile(VEXO_SCHED_STORE_PATH), ReadFile(VEXO_SCHED_LIVE_PATH)) << c.what;
        EXPECT_EQ(std::string::npos, ReadFile(VEXO_CRONTAB_PATH).find("evil")) << c.what;
    }
    unlink(victim.c_str());
    unlink("/tmp/victim-copy");
}

// Random tasks saved and loaded back field for field.
TEST_F(SchedTask, RoundTrip) {
    std::mt19937 rng(20261215);
    // Returns 0 to maxLen characters. With anyByte set, any byte but NUL; otherwise characters
    // from kSafe. sizeof kSafe - 1 leaves out the string's terminating NUL.
    auto text = [&](size_t maxLen, bool anyByte) {
        std::string s;
        size_t n = rng() % (maxLen + 1);
        for (size_t i = 0; i < n; ++i) {
            char c;
            if (anyByte) {
                do
                    c = static_cast<char>(rng() % 256);
                while ('\0' == c);
            } else {
                static const char kSafe[] = "abcXYZ019 -_./:%$'`()&|;<>\\*?~!@#^ \xc3\xa9\xe6\x97\xa5";
                c = kSafe[rng() % (sizeof kSafe - 1)];
            }
            s += c;
        }
        // Values are trimmed on reading: no blank or quote at either end.
        if (!anyByte) {
            while (!s.empty() && (' ' == s.back() || '"' == s.back()))
                s.pop_back();
            while (!s.empty() && (' ' == s.front() || '"' == s.front()))
                s.erase(0, 1);
        }
        return s;
    };
    // An empty store, so the saves assign ids 1, 2 and so on.
    WriteStore("");
    for (int round = 0; round < 40; ++round) {
        TaskPtr t(sched_task_alloc());
        ASSERT_TRUE(t);
        t->owner = rng();
        snprintf(t->szName, sizeof t->szName, "%s", text(60, false).c_str());
        // An empty name would come back as the default "Task N" (see CreateEditRemove), so it is
        // replaced to keep the round trip exact.
        if ('\0' == t->szName[0]) snprintf(t->szName, sizeof t->szName, "named");
        t->state = static_cast<int32_t>(rng() % 2);
        t->type = static_cast<int32_t>(rng() % 5);
        for (int d = 0; d < 7; ++d)
            t->szWeek[d] = (rng() % 2) ? '1' : '0';
        // At least one day is always marked, so a weekly task has a day to run on.
        t->szWeek[rng() % 7] = '1';
        t->startYear = 2020 + rng() % 20;
        t->startMonth = 1 + rng() % 12;
        // Days 1 to 28 exist in every month, so no date is refused for the month it falls in.
        t->startDay = 1 + rng() % 28;
        t->runHour = rng() % 24;
        t->runMin = rng() % 60;
        // Three draws in four give no repeat; the rest repeat every 1 to 12 hours.
        t->repeatHour = rng() % 4 ? 0 : 1 + rng() % 12;
        t->lastWorkHour = rng() % 24;
        snprintf(t->szEditDialog, sizeof t->szEditDialog, "%s", text(30, false).c_str());
        snprintf(t->szEditForm, sizeof t->szEditForm, "%s", text(30, false).c_str());
        for (int32_t *f : {&t->simpleEditForm, &t->listable, &t->canEditName, &t->canEditOwner, &t->canRunAppSameTime,
                           &t->canRunTaskSameTime, &t->canRunFromUi, &t->canDeleteFromUi, &t->canEditFromUi}) {
            *f = static_cast<int32_t>(rng() % 2);
        }
        snprintf(t->szApp, sizeof t->szApp, "%s", text(40, false).c_str());
        snprintf(t->szAppName, sizeof t->szAppName, "%s", text(40, false).c_str());
        snprintf(t->szAppArgs, sizeof t->szAppArgs, "%s", text(200, false).c_str());
        snprintf(t->szAction, sizeof t->szAction, "%s", text(20, false).c_str());
        // The command may hold anything: quotes, line breaks, '%', any byte.
        std::string cmd = "printf '%s\\n' \"a\nb\" 100% " + text(round == 0 ? 0 : 300, true);
        if (round == 1) cmd = std::string(VEXO_SCHED_CMD_SIZE - 1, 'c');
        snprintf(t->szCmd, sizeof t->szCmd, "%s", cmd.c_str());

        ASSERT_EQ(0, sched_task_save(t.get())) << round;
        ASSERT_GT(t->id, 0);
        TaskPtr back = NewTask();
        ASSERT_EQ(0, sched_task_load(t->id, back.get())) << round;
        EXPECT_EQ(VEXO_SCHED_BACKEND_VEXOSCHEDULE, back->backend);
        // The next trigger time is computed on reading: compare the rest.
        snprintf(t->szNextTriggerTime, sizeof t->szNextTriggerTime, "%s", back->szNextTriggerTime);
        // pNext is cleared on both tasks, so a leftover list link does not enter the comparison.
        t->pNext = back->pNext = nullptr;
        // Compare field by field up to each terminator.
        EXPECT_EQ(t->id, back->id);
        EXPECT_EQ(t->owner, back->owner);
        EXPECT_STREQ(t->szName, back->szName);
        EXPECT_EQ(t->state, back->state);
        EXPECT_EQ(t->type, back->type);
        EXPECT_STREQ(t->szWeek, back->szWeek);
        EXPECT_EQ(t->startYear, back->startYear);
        EXPECT_EQ(t->startMonth, back->startMonth);
        EXPECT_EQ(t->startDay, back->startDay);
        EXPECT_EQ(t->runHour, back->runHour);
        EXPECT_EQ(t->runMin, back->runMin);
        EXPECT_EQ(t->repeatHour, back->repeatHour);
        EXPECT_EQ(t->lastWorkHour, back->lastWorkHour);
        EXPECT_STREQ(t->szEditDialog, back->szEditDialog);
        EXPECT_STREQ(t->szEditForm, back->szEditForm);
        EXPECT_EQ(t->simpleEditForm, back->simpleEditForm);
        EXPECT_EQ(t->listable, back->listable);
        EXPECT_EQ(t->canEditName, back->canEditName);
        EXPECT_EQ(t->canEditOwner, back->canEditOwner);
        EXPECT_EQ(t->canRunAppSameTime, back->canRunAppSameTime);
        EXPECT_EQ(t->canRunTaskSameTime, back->canRunTaskSameTime);
        EXPECT_EQ(t->canRunFromUi, back->canRunFromUi);
        EXPECT_EQ(t->canDeleteFromUi, back->canDeleteFromUi);
        EXPECT_EQ(t->canEditFromUi, back->canEditFromUi);
        EXPECT_STREQ(t->szApp, back->szApp);
        EXPECT_STREQ(t->szAppName, back->szAppName);
        EXPECT_STREQ(t->szAppArgs, back->szAppArgs);
        EXPECT_STREQ(t->szAction, back->szAction);
        EXPECT_STREQ(t->szCmd, back->szCmd) << round;
        // Stops at the first failing round, so one bad value does not repeat its failures for all
        // 40 rounds.
        if (HasFailure()) break;
    }
}

TEST_F(SchedTask, NextTriggerTime) {
    // Now: Tuesday 2026-12-15 10:20 UTC.
    struct tm nowTm = {};
    // tm_year counts from 1900 and tm_mon from 0. timegm reads the fields as UTC, whatever TZ is
    // set to.
    nowTm.tm_year = 126;
    nowTm.tm_mon = 11;
    nowTm.tm_mday = 15;
    nowTm.tm_hour = 10;
    nowTm.tm_min = 20;
    const time_t now = timegm(&nowTm);
    struct {
        const char *what;
        std::map<std::string, std::string> over;
        const char *next;
    } cases[] = {
        {"daily later today", {{"run hour", "11"}, {"run min", "0"}}, "2026-12-15 11:00"},
        {"daily passed today", {{"run hour", "10"}, {"run min", "20"}}, "2026-12-16 10:20"},
        {"repeat hours in the window",
         {{"run hour", "2"}, {"repeat hour", "6"}, {"last work hour", "20"}},
         "2026-12-15 14:30"},
        {"repeat window over", {{"run hour", "2"}, {"repeat hour", "3"}, {"last work hour", "9"}}, "2026-12-16 02:30"},
        {"weekly Tuesday passed", {{"type", "weekly"}, {"week", "0010000"}, {"run hour", "9"}}, "2026-12-22 09:30"},
        {"weekly Saturday", {{"type", "weekly"}, {"week", "0000001"}}, "2026-12-19 03:30"},
        {"monthly 31st skips short months", {{"type", "monthly"}, {"start day", "31"}}, "2026-12-31 03:30"},
        {"monthly 15th passed", {{"type", "monthly"}, {"start day", "15"}, {"run hour", "9"}}, "2027-01-15 09:30"},
        {"monthly 30th in February's year", {{"type", "monthly"}, {"start day", "14"}}, "2027-01-14 03:30"},
        {"yearly February 29", {{"type", "yearly"}, {"start month", "2"}, {"start day", "29"}}, "2028-02-29 03:30"},
        {"yearly later this year",
         {{"type", "yearly"}, {"start month", "12"}, {"start day", "24"}},
         "2026-12-24 03:30"},
        {"once ahead",
         {{"type", "once"}, {"start year", "2027"}, {"start month", "3"}, {"start day", "1"}},
         "2027-03-01 03:30"},
        {"once passed", {{"type", "once"}, {"start year", "2026"}, {"start month", "12"}, {"start day", "15"}}, "N/A"},
        {"once later today",
         {{"type", "once"}, {"start year", "2026"}, {"start month", "12"}, {"start day", "15"}, {"run hour", "23"}},
         "2026-12-15 23:30"},
        {"once on a day that never was",
         {{"type", "once"}, {"start year", "2027"}, {"start month", "2"}, {"start day", "29"}},
         "N/A"},
    };
    for (const auto &c : cases) {
        WriteStore(Section(1, c.over));
        TaskPtr t = NewTask();
        ASSERT_EQ(0, sched_task_load(1, t.get())) << c.what;
        char out[64];
        // The current time is passed in, so the expected strings do not depend on when the test
        // runs. "N/A" means no run is left.
        ASSERT_EQ(0, sched_next_trigger(t.get(), now, out, sizeof out)) << c.what;
        EXPECT_STREQ(c.next, out) << c.what;
    }
}

TEST_F(SchedTask, RunOutcomes) {
    struct {
        const char *cmd;
        int code;
        const char *text;
    } cases[] = {
        {"exit 0", VEXO_SCHED_RUN_DONE, ""},
        {"exit 5", VEXO_SCHED_RUN_FAILED, "5"},
        {"kill -9 $$", VEXO_SCHED_RUN_SIGNALED, "9"},
        {"echo 'it''s' \"$HOME\" > /dev/null; true", VEXO_SCHED_RUN_DONE, ""},
    };
    for (const auto &c : cases) {
        TaskPtr t = NewTask();
        snprintf(t->szCmd, sizeof t->szCmd, "%s", c.cmd);
        // "junk" is already in the buffer, so an empty expected text shows the call cleared it for
        // a clean exit.
        char text[32] = "junk";
        EXPECT_EQ(c.code, sched_task_run(t.get(), text, sizeof text)) << c.cmd;
        EXPECT_STREQ(c.text, text) << c.cmd;
    }
    // A command that stops itself is reported as stopped (its wait status)
    // instead of holding the run for ever.
    int stopped = schedtest::RunInChild([] {
        // If the run never returns, SIGALRM's default action ends the child after 60 seconds, and
        // the nonzero result fails the check below.
        alarm(60);
        TaskPtr t = NewTask();
        snprintf(t->szCmd, sizeof t->szCmd, "kill -STOP $$; exit 0");
        char text[32] = "junk";
        int code = sched_task_run(t.get(), text, sizeof text);
        return VEXO_SCHED_RUN_FAILED == code && 0 == strcmp("4991", text) ? 0 : 1;
    });
    EXPECT_EQ(0, stopped);
    // The shell cannot be started: the program is not there.
    int rc = schedtest::RunInChild([] {
        // 77 is returned when the helper cannot set up /usr/bin; any value other than 0 fails the
        // EXPECT below.
        if (!schedtest::SmallTmpfs("/usr/bin", "1m")) return 77;
        TaskPtr t = NewTask();
        snprintf(t->szCmd, sizeof t->szCmd, "exit 0");
        char text[32];
        return VEXO_SCHED_RUN_NOT_STARTED == sched_task_run(t.get(), text, sizeof text) ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
}

TEST_F(SchedTask, PowerTaskIds) {
    // The expected ids follow the encoding shown: 60000000 for off or 80000000 for on, plus
    // 10000000 if enabled, plus 10000 times the week value, plus hour * 100 + minute. The week
    // value counts day i as 2 to the i, so "1000001" is 1 + 64 = 65 and "1111111" is 127; 07:05
    // adds 705.
    struct {
        const char *what;
        bool on, enabled;
        const char *week;
        uint32_t hour, minute;
        int32_t id;
    } cases[] = {
        {"off, enabled, every day, 23:45", false, true, "1111111", 23, 45, 60000000 + 10000000 + 1270000 + 2345},
        {"off, disabled, Monday, 00:00", false, false, "0100000", 0, 0, 60000000 + 20000},
        {"on, enabled, Sunday and Saturday, 07:05", true, true, "1000001", 7, 5, 80000000 + 10000000 + 650000 + 705},
        {"on, disabled, Wednesday, 12:30", true, false, "0001000", 12, 30, 80000000 + 80000 + 1230},
    };
    const VEXO_SCHED_BACKEND *ap = sched_backend_find(VEXO_SCHED_BACKEND_VEXOAUTOPOWER);
    ASSERT_NE(nullptr, ap);
    for (const auto &c : cases) {
        TaskPtr t = NewTask();
        t->backend = VEXO_SCHED_BACKEND_VEXOAUTOPOWER;
        ASSERT_EQ(0, sched_task_get(t.get()));
        snprintf(t->szAppArgs, sizeof t->szAppArgs, "%s", c.on ? "poweron" : "poweroff");
        t->state = c.enabled ? VEXO_SCHED_STATE_ENABLED : VEXO_SCHED_STATE_DISABLED;
        snprintf(t->szWeek, sizeof t->szWeek, "%s", c.week);
        t->runHour = c.hour;
        t->runMin = c.minute;
        ASSERT_EQ(0, sched_task_save(t.get())) << c.what;
        EXPECT_EQ(c.id, t->id) << c.what;
        // pfnOwnsId confirms the new id is one of the power backend's.
        EXPECT_EQ(1, ap->pfnOwnsId(c.id)) << c.what;
        // And back: the id alone gives the entry.
        TaskPtr back = NewTask();
        ASSERT_EQ(0, sched_task_load(c.id, back.get())) << c.what;
        EXPECT_EQ(VEXO_SCHED_BACKEND_VEXOAUTOPOWER, back->backend);
        EXPECT_EQ(c.enabled ? VEXO_SCHED_STATE_ENABLED : VEXO_SCHED_STATE_DISABLED, back->state) << c.what;
        EXPECT_STREQ(c.week, back->szWeek) << c.what;
        EXPECT_EQ(c.hour, back->runHour) << c.what;
        EXPECT_EQ(c.minute, back->runMin) << c.what;
        EXPECT_STREQ(VEXO_AUTOPOWER_APP, back->szApp);
        EXPECT_STREQ(c.on ? VEXO_AUTOPOWER_APP_NAME_ON : VEXO_AUTOPOWER_APP_NAME_OFF, back->szAppName) << c.what;
        EXPECT_STREQ(c.on ? "poweron" : "poweroff", back->szAppArgs) << c.what;
    }
    VEXO_SCHED_TASK *list = nullptr;
    // Each of the four cases saved a distinct id, so all four entries are listed.
    EXPECT_EQ(4, ap->pfnList(&list, nullptr, nullptr));
    sched_task_list_free(list);
    // Editing an entry moves it to its new id.
    TaskPtr e = NewTask();
    ASSERT_EQ(0, sched_task_load(80000000 + 80000 + 1230, e.get()));
    e->runHour = 13;
    ASSERT_EQ(0, sched_task_save(e.get()));
    // With runHour 13, the time part of the id changes from 1230 to 1330; the old id is then not
    // found.
    EXPECT_EQ(80000000 + 80000 + 1330, e->id);
    EXPECT_EQ(-1, sched_task_load(80000000 + 80000 + 1230, e.get()));
    EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet());
    // Ids the encoding does not cover belong to nobody.
    for (int32_t id : {59999999, 100000000, 60000000 + 1280000, 60000000 + 2400, 60000000 + 60, 3}) {
        EXPECT_EQ(-1, sched_task_load(id, e.get())) << id;
    }
    EXPECT_EQ(0, ap->pfnOwnsId(100000000));
    EXPECT_EQ(0, ap->pfnOwnsId(-70000000));
    // Run: only a power-off task runs the feasibility check.
    char text[16];
    ASSERT_EQ(0, sched_task_load(80000000 + 80000 + 1330, e.get()));
    snprintf(e->szAppArgs, sizeof e->szAppArgs, "poweron");
    EXPECT_EQ(VEXO_SCHED_RUN_DONE, sched_task_run(e.get(), text, sizeof text));
    snprintf(e->szAppArgs, sizeof e->szAppArgs, "poweroff");
    // VEXO_POWEROFF_CHECK is written as a script that exits 3. The run reports FAILED with that
    // exit code as text, while the poweron run above did not call it.
    schedtest::MkDirs("/usr/vexo/bin");
    WriteFile(VEXO_POWEROFF_CHECK, "#!/bin/sh\nexit 3\n", 0755);
    EXPECT_EQ(VEXO_SCHED_RUN_FAILED, sched_task_run(e.get(), text, sizeof text));
    EXPECT_STREQ("3", text);
    unlink(VEXO_POWEROFF_CHECK);
}

TEST_F(SchedTask, PluginsSeeTheTasksAndNoShell) {
    WriteStore(Section(1, {{"name", "old name"}}));
    const std::string plugin = std::string(VEXO_SCHED_PLUGIN_DIR) + "/10-record";
    // The plugin appends its two arguments, RESULT and every ORG_ or NEW_ variable (sorted) to a
    // log, so the checks see exactly what the library passed. The second plugin always exits 1.
    WriteFile(plugin,
              "#!/bin/sh\n{ echo \"$1 $2 RESULT=$RESULT\"; env | grep -E '^(ORG|NEW)_' | sort; } >> /tmp/plugin.log\n",
              0755);
    WriteFile(std::string(VEXO_SCHED_PLUGIN_DIR) + "/20-fails", "#!/bin/sh\nexit 1\n", 0755);
    unlink("/tmp/plugin.log");
    unlink("/tmp/pwned");
    TaskPtr t = NewTask();
    ASSERT_EQ(0, sched_task_load(1, t.get()));
    // The name holds command substitutions. /tmp/pwned staying absent shows the value reached the
    // plugins without passing through a shell.
    snprintf(t->szName, sizeof t->szName, "$(touch /tmp/pwned)`touch /tmp/pwned`; it's a very long name indeed");
    ASSERT_EQ(0, sched_task_edit(t.get())) << "a failing plugin does not stop the edit";
    const std::string log = ReadFile("/tmp/plugin.log");
    EXPECT_FALSE(schedtest::Exists("/tmp/pwned"));
    EXPECT_NE(std::string::npos, log.find("task_edit 4 RESULT=0\n")) << log;
    EXPECT_NE(std::string::npos, log.find("task_edit 5 RESULT=0\n")) << log;
    EXPECT_NE(std::string::npos, log.find("ORG_NAME=old name\n")) << log;
    // The logged value stops after its first 31 characters, so NEW_NAME is cut before the plugin
    // sees it.
    EXPECT_NE(std::string::npos, log.find("NEW_NAME=$(touch /tmp/pwned)`touch /tmp/\n")) << log;
    EXPECT_NE(std::string::npos, log.find("NEW_TASK_ID=1\n")) << log;
    EXPECT_NE(std::string::npos, log.find("NEW_WEEK=1111111\n")) << log;
    EXPECT_NE(std::string::npos, log.find("NEW_HOUR=3\n")) << log;

    // A create is told too, without an old task.
    unlink("/tmp/plugin.log");
    // Reached through a create, so the log must hold only NEW_ variables.
    TaskPtr n(sched_task_alloc());
    ASSERT_EQ(0, sched_task_create(n.get()));
    const std::string log2 = ReadFile("/tmp/plugin.log");
    EXPECT_NE(std::string::npos, log2.find("task_create 5 RESULT=0\n")) << log2;
    EXPECT_EQ(std::string::npos, log2.find("ORG_")) << log2;
    // A plugin others may change is not run.
    chmod(plugin.c_str(), 0777);
    unlink("/tmp/plugin.log");
    ASSERT_EQ(0, sched_task_edit(t.get()));
    EXPECT_FALSE(schedtest::Exists("/tmp/plugin.log"));
    unlink(plugin.c_str());
    unlink((std::string(VEXO_SCHED_PLUGIN_DIR) + "/20-fails").c_str());
}

TEST_F(SchedTask, Accessors) {
    TaskPtr t = NewTask();
    // Flags: 1 stays 1, anything else is 0.
    for (int32_t v : {1, 0, 2, -1}) {
        // Flag setters store 1 only for exactly 1: 2 and -1 read back as 0.
        ASSERT_EQ(0, sched_task_set_listable(t.get(), v));
        int32_t got = -5;
        ASSERT_EQ(0, sched_task_get_listable(t.get(), &got));
        EXPECT_EQ(1 == v ? 1 : 0, got) << v;
    }
    // Integers unchanged.
    ASSERT_EQ(0, sched_task_set_run_hour(t.get(), 99));
    uint32_t hour = 0;
    ASSERT_EQ(0, sched_task_get_run_hour(t.get(), &hour));
    EXPECT_EQ(99u, hour);
    ASSERT_EQ(0, sched_task_set_type_monthly(t.get()));
    EXPECT_EQ(VEXO_SCHED_TYPE_MONTHLY, t->type);
    // Texts cut to the field, and to the caller's buffer.
    ASSERT_EQ(0, sched_task_set_week(t.get(), "1010101010"));
    EXPECT_STREQ("1010101", t->szWeek);
    char small[4];
    ASSERT_EQ(0, sched_task_get_week(t.get(), small, sizeof small));
    EXPECT_STREQ("101", small);
    std::string big(VEXO_SCHED_CMD_SIZE + 10, 'x');
    // A command 10 bytes longer than the field is cut to VEXO_SCHED_CMD_SIZE - 1 characters
    // instead of being refused.
    ASSERT_EQ(0, sched_task_set_cmd(t.get(), big.c_str()));
    EXPECT_EQ(VEXO_SCHED_CMD_SIZE - 1, strlen(t->szCmd));
    // Refusals.
    VLIBCErrSet(0);
    // A zero-size or null buffer, a null value and a null task are each refused with -1; the first
    // also sets VLIBC_ERR_BAD_ARGUMENT.
    EXPECT_EQ(-1, sched_task_get_week(t.get(), small, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, sched_task_get_week(t.get(), nullptr, 4));
    EXPECT_EQ(-1, sched_task_set_name(t.get(), nullptr));
    EXPECT_EQ(-1, sched_task_set_name(nullptr, "x"));
    EXPECT_EQ(-1, sched_task_get_run_hour(t.get(), nullptr));
    EXPECT_EQ(-1, sched_task_set_id(nullptr, 1));
}

}  // namespace
