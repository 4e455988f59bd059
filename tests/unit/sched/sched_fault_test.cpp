// Failures and crashes of the scheduled-task writes: a store write or a sync
// that fails for lack of room at any step, or is killed at any moment, leaves
// the store and the crontab byte for byte as they were (or, for a kill, as
// they were or wholly new). The one documented exception: when only the live
// copy fails, the persistent store already holds the change.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sched_internal.h"
#include "sched_root.h"
#include "vexo_schedule.h"
#include "vexosched.h"
#include "vlibc_base64.h"
#include "vlibc_error.h"

using schedtest::ReadFile;
using schedtest::WriteFile;

namespace {

std::string BigSection(int id, size_t cmdLen) {
    std::string cmd(cmdLen, 'q');
    std::string b64((cmd.size() + 2) / 3 * 4 + 1, '\0');
    VLIBCBase64Encode(cmd.data(), cmd.size(), b64.data(), b64.size());
    b64.resize(strlen(b64.c_str()));
    return "[" + std::to_string(id) + "]\nid=" + std::to_string(id) + "\nname=Task " + std::to_string(id) +
           "\nrun hour=1\nrun min=2\napp=a\napp name=b\naction=c\nstate=enabled\ntype=daily\ncmd=" + b64 + "\n";
}

std::string PageCrontab(size_t pages) {
    std::string c = "SHELL=/bin/sh\n0 3 * * * root /usr/bin/foreign\n";
    while (c.size() < pages * 4096)
        c += "# " + std::string(60, '-') + "\n";
    c.resize(pages * 4096 - 1);
    c += "\n";
    return c;
}

bool Clean(const std::string &dir, const std::vector<std::string> &allowed) {
    for (const std::string &n : schedtest::ListDir(dir)) {
        if (std::find(allowed.begin(), allowed.end(), n) == allowed.end()) {
            ADD_FAILURE() << "left behind: " << dir << "/" << n;
            return false;
        }
    }
    return true;
}

class SchedFault : public ::testing::Test {
protected:
    void SetUp() override {
        SCHED_REQUIRE_ROOT();
        setenv("TZ", "UTC", 1);
        unlink(VEXO_CROND_PID_PATH);
    }
};

// Room runs out in one directory at a time, for every size from nothing to
// enough: each step of a create (work copy, section edit, persistent store,
// live copy, crontab) fails in turn.
TEST_F(SchedFault, RoomRunsOutAtEveryStep) {
    const std::string store = BigSection(1, 9000) + BigSection(2, 9000);  // about 24 kB
    const std::string crontab = PageCrontab(6);
    struct {
        const char *dir;
        int maxPages;
    } places[] = {{"/tmp", 32}, {"/usr/vexo/etc", 24}, {"/etc", 24}};
    for (const auto &place : places) {
        int failures = 0, successes = 0;
        for (int pages = 1; pages <= place.maxPages; ++pages) {
            int rc = schedtest::RunInChild([&]() -> int {
                std::string size = std::to_string(pages * 4) + "k";
                if (!schedtest::SmallTmpfs(place.dir, size.c_str())) return 77;
                chmod(place.dir, 0755);
                if ("/tmp" == std::string(place.dir)) chmod("/tmp", 01777);
                // What does not fit at the start is no case.
                for (auto &f : {std::pair<std::string, std::string>{VEXO_SCHED_STORE_PATH, store},
                                {VEXO_SCHED_LIVE_PATH, store},
                                {VEXO_CRONTAB_PATH, crontab}}) {
                    unlink(f.first.c_str());
                    FILE *fp = fopen(f.first.c_str(), "we");
                    if (!fp) return 78;
                    bool ok = f.second.size() == fwrite(f.second.data(), 1, f.second.size(), fp);
                    if (0 != fclose(fp) || !ok) return 78;
                }
                VEXO_SCHED_TASK *t = sched_task_alloc();
                if (!t) return 78;
                snprintf(t->szCmd, sizeof t->szCmd, "%s", std::string(3000, 'n').c_str());
                int got = sched_task_create(t);
                sched_task_free(t);
                const std::string persistent = ReadFile(VEXO_SCHED_STORE_PATH);
                const std::string live = ReadFile(VEXO_SCHED_LIVE_PATH);
                const std::string cron = ReadFile(VEXO_CRONTAB_PATH);
                bool storeNew = persistent != store;
                if (0 == got) {
                    EXPECT_TRUE(storeNew);
                    EXPECT_TRUE(persistent == live);
                    EXPECT_NE(std::string::npos, cron.find("--run id=3\n"));
                    return 10;
                }
                if ("/etc" == std::string(place.dir)) {
                    // The task is stored; only the crontab could not be written.
                    EXPECT_TRUE(storeNew && persistent == live);
                } else if (storeNew) {
                    // Only the live copy failed: it is gone, so that readers
                    // take the persistent store and not the stale copy.
                    EXPECT_NE(0, access(VEXO_SCHED_LIVE_PATH, F_OK));
                    EXPECT_EQ(std::string("/tmp"), place.dir);
                } else {
                    EXPECT_TRUE(live == store);
                }
                EXPECT_TRUE(cron == crontab);
                Clean("/tmp", {"scheduled_tasks", ".filler", "lock"});
                Clean("/usr/vexo/etc", {"scheduled_tasks"});
                Clean("/etc", {"crontab"});
                return 11;
            });
            if (77 == rc) GTEST_SKIP() << "cannot mount a small tmpfs";
            if (78 == rc) continue;
            ASSERT_TRUE(10 == rc || 11 == rc) << place.dir << " " << pages << " pages: " << rc;
            (10 == rc ? successes : failures)++;
        }
        EXPECT_GT(failures, 0) << place.dir;
        EXPECT_GT(successes, 0) << place.dir;
    }
}

// A file size limit: every write of a new file fails at once.
TEST_F(SchedFault, FileSizeLimit) {
    // Two tasks: what is left after removing one is still too big to write.
    const std::string store = BigSection(1, 9000) + BigSection(2, 9000);
    const std::string crontab = PageCrontab(3);
    for (const char *what : {"create", "remove", "sync"}) {
        WriteFile(VEXO_SCHED_STORE_PATH, store);
        WriteFile(VEXO_SCHED_LIVE_PATH, store);
        WriteFile(VEXO_CRONTAB_PATH, crontab);
        int rc = schedtest::RunInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {2048, 2048};
            setrlimit(RLIMIT_FSIZE, &rl);
            VLIBCErrSet(0);
            int got;
            if (0 == strcmp(what, "create")) {
                VEXO_SCHED_TASK *t = sched_task_alloc();
                got = sched_task_create(t);
                sched_task_free(t);
            } else if (0 == strcmp(what, "remove")) {
                got = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE)->pfnRemove(1);
            } else {
                got = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE)->pfnSync();
            }
            EXPECT_EQ(-1, got) << what;
            EXPECT_EQ(VLIBC_ERR_WRITE, VLIBCErrGet()) << what;
            return 0;
        });
        EXPECT_EQ(0, rc) << what;
        EXPECT_TRUE(store == ReadFile(VEXO_SCHED_STORE_PATH)) << what;
        EXPECT_TRUE(store == ReadFile(VEXO_SCHED_LIVE_PATH)) << what;
        EXPECT_TRUE(crontab == ReadFile(VEXO_CRONTAB_PATH)) << what;
        Clean("/tmp", {"scheduled_tasks", "lock"});
        Clean("/etc", {"crontab"});
    }
}

// A sync killed at random moments, many times: the crontab is always the
// old one or the new one, never a mix (a stray temporary file may stay).
TEST_F(SchedFault, KilledSyncLeavesOldOrNew) {
    std::string store;
    for (int id = 1; id <= 300; ++id)
        store += BigSection(id, 30);
    WriteFile(VEXO_SCHED_STORE_PATH, store);
    WriteFile(VEXO_SCHED_LIVE_PATH, store);
    const std::string old = PageCrontab(64);
    WriteFile(VEXO_CRONTAB_PATH, old);
    ASSERT_EQ(0, sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE)->pfnSync());
    const std::string fresh = ReadFile(VEXO_CRONTAB_PATH);
    ASSERT_NE(old, fresh);

    std::mt19937 rng(7);
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 150; ++round) {
        WriteFile(VEXO_CRONTAB_PATH, old);
        fflush(nullptr);
        pid_t pid = fork();
        if (0 == pid) {
            sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE)->pfnSync();
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        struct timespec ts = {0, static_cast<long>(rng() % 4000) * 1000};
        nanosleep(&ts, nullptr);
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        const std::string now = ReadFile(VEXO_CRONTAB_PATH);
        ASSERT_TRUE(now == old || now == fresh)
            << "round " << round << ": a mixed crontab of " << now.size() << " bytes";
        (now == old ? sawOld : sawNew)++;
        for (const std::string &n : schedtest::ListDir("/etc")) {
            if (0 == n.rfind("crontab.", 0)) unlink(("/etc/" + n).c_str());
        }
    }
    printf("killed syncs: %d left the old crontab, %d the new one\n", sawOld, sawNew);
}

}  // namespace
