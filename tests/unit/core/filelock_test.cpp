// Named locks across processes. Every case runs in a forked child with a
// private tmpfs over /tmp, so "/tmp/lock/" is the child's own and the
// machine's lock files are never touched.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv_test_util.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibi_file_lock.h"

namespace {

constexpr uint32_t kInfoEx = VLIBC_LOCK_VEXOINFO | VLIBC_LOCK_EX_NB;  // 0x806
constexpr uint32_t kInfoSh = VLIBC_LOCK_VEXOINFO | VLIBC_LOCK_SH_NB;  // 0x805

// Runs body in a child that has its own /tmp and, like any new process,
// holds no named lock (whatever an earlier test left in the table of this
// test process is forgotten, not released).
int InPrivateTmp(const std::function<int()> &body) {
    return kvtest::RunInChild([&] {
        VLIBIFileLockForgetAll();
        if (!kvtest::PrivateTmpfs({"/tmp"})) return 77;
        return body();
    });
}

#define RUN_PRIVATE(...)                                                        \
    do {                                                                        \
        if (!kvtest::IsRoot()) GTEST_SKIP() << "private mounts need root";      \
        KV_REQUIRE_FORK();                                                      \
        int rc_ = InPrivateTmp(__VA_ARGS__);                                    \
        if (77 == rc_) GTEST_SKIP() << "cannot make a private mount namespace"; \
        EXPECT_EQ(0, rc_);                                                      \
    } while (0)

// Whether a process that holds nothing (a fork that forgot the table it
// inherited) can take `bits` without waiting.
bool OtherCanTake(uint32_t bits) {
    pid_t pid = fork();
    if (0 == pid) {
        VLIBIFileLockForgetAll();
        _exit(0 == VLIBCFileLock(bits, 0) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && 0 == WEXITSTATUS(status);
}

// A process that takes `bits` and holds them until killed. Returns its pid
// once it holds them, or -1.
pid_t StartHolder(uint32_t bits) {
    int fds[2];
    if (0 != pipe(fds)) return -1;
    pid_t pid = fork();
    if (0 == pid) {
        VLIBIFileLockForgetAll();
        close(fds[0]);
        char ok = (0 == VLIBCFileLock(bits, 5)) ? 'y' : 'n';
        if (1 != write(fds[1], &ok, 1)) _exit(1);
        for (;;)
            pause();
    }
    close(fds[1]);
    char ok = 'n';
    ssize_t n = read(fds[0], &ok, 1);
    close(fds[0]);
    if (1 != n || 'y' != ok) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void StopHolder(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(FileLock, CounterUnderExclusiveLockIsExact) {
    RUN_PRIVATE([] {
        const std::string f = "/tmp/counter.conf";
        kvtest::WriteFile(f, "# counter\ncount=0\n");
        constexpr int kWorkers = 4;
        constexpr int kRounds = 150;
        std::vector<pid_t> pids;
        for (int w = 0; w < kWorkers; ++w) {
            pid_t pid = fork();
            if (0 == pid) {
                for (int i = 0; i < kRounds; ++i) {
                    // The lock is not fair: on a loaded machine one worker may
                    // wait out most of the others' rounds, so it gets a long wait.
                    if (0 != VLIBCFileLock(kInfoEx, 120)) _exit(1);
                    char buf[32];
                    if (VLIBCFileGetKeyValue(f.c_str(), "count", buf, sizeof buf, 0) <= 0) _exit(2);
                    snprintf(buf, sizeof buf, "%d", atoi(buf) + 1);
                    if (1 != VLIBCFileSetKeyValue(f.c_str(), "count", buf, nullptr)) _exit(3);
                    if (0 != VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO)) _exit(4);
                }
                _exit(0);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << "worker status " << status;
        }
        char buf[32];
        EXPECT_GT(VLIBCFileGetKeyValue(f.c_str(), "count", buf, sizeof buf, 0), 0);
        EXPECT_EQ(kWorkers * kRounds, atoi(buf));
        EXPECT_EQ("# counter\ncount=" + std::to_string(kWorkers * kRounds) + "\n", kvtest::ReadFile(f));
        return 0;
    });
}

TEST(FileLock, KilledHolderDoesNotBlockTheNext) {
    RUN_PRIVATE([] {
        pid_t holder = StartHolder(kInfoEx);
        EXPECT_GT(holder, 0);
        if (holder <= 0) return 1;
        EXPECT_EQ(-1, VLIBCFileLock(kInfoEx, 0));
        EXPECT_EQ(VLIBC_ERR_LOCK_TIMEOUT, VLIBCErrGet());
        StopHolder(holder);
        EXPECT_EQ(0, VLIBCFileLock(kInfoEx, 0));
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
        return 0;
    });
}

TEST(FileLock, GivesUpAfterTheWait) {
    RUN_PRIVATE([] {
        pid_t holder = StartHolder(kInfoEx);
        if (holder <= 0) return 1;
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        int rc = VLIBCFileLock(kInfoEx, 1);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        StopHolder(holder);
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(VLIBC_ERR_LOCK_TIMEOUT, VLIBCErrGet());
        // 21 attempts 50 ms apart: at least a second of trying.
        double waited = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
        EXPECT_GE(waited, 0.95);
        EXPECT_EQ(-1, VLIBCFileLock(kInfoEx, -1)) << "a negative wait never tries";
        return 0;
    });
}

TEST(FileLock, NestingAndNoUpgrade) {
    RUN_PRIVATE([] {
        EXPECT_EQ(0, VLIBCFileLock(kInfoSh, 5));
        EXPECT_EQ(0, VLIBCFileLock(kInfoSh, 5));
        VLIBCErrSet(0);
        EXPECT_EQ(-1, VLIBCFileLock(kInfoEx, 5)) << "shared is never upgraded";
        EXPECT_EQ(VLIBC_ERR_LOCK_TIMEOUT, VLIBCErrGet());
        EXPECT_TRUE(OtherCanTake(kInfoSh));
        EXPECT_FALSE(OtherCanTake(kInfoEx));
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
        EXPECT_FALSE(OtherCanTake(kInfoEx)) << "one hold is left";
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
        EXPECT_TRUE(OtherCanTake(kInfoEx));

        EXPECT_EQ(0, VLIBCFileLock(kInfoEx, 5));
        EXPECT_EQ(0, VLIBCFileLock(kInfoEx, 5));
        EXPECT_EQ(0, VLIBCFileLock(kInfoSh, 5)) << "shared inside exclusive just nests";
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
        EXPECT_FALSE(OtherCanTake(kInfoSh));
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
        EXPECT_TRUE(OtherCanTake(kInfoEx));
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO)) << "not held: ignored";
        return 0;
    });
}

TEST(FileLock, SeveralLocksAllOrNothing) {
    RUN_PRIVATE([] {
        const uint32_t both = VLIBC_LOCK_VEXOINFO | VLIBC_LOCK_PW | VLIBC_LOCK_SFTP_CURRLOG;
        pid_t holder = StartHolder(VLIBC_LOCK_PW | VLIBC_LOCK_EX_NB);
        if (holder <= 0) return 1;
        EXPECT_EQ(-1, VLIBCFileLock(both | VLIBC_LOCK_EX_NB, 0));
        // What the failed round took has been given back.
        EXPECT_TRUE(OtherCanTake(kInfoEx));
        EXPECT_TRUE(OtherCanTake(VLIBC_LOCK_SFTP_CURRLOG | VLIBC_LOCK_EX_NB));
        StopHolder(holder);
        EXPECT_EQ(0, VLIBCFileLock(both | VLIBC_LOCK_EX_NB, 0));
        EXPECT_FALSE(OtherCanTake(VLIBC_LOCK_SFTP_CURRLOG | VLIBC_LOCK_SH_NB));
        EXPECT_EQ(0, VLIBCFileUnlock(both));
        EXPECT_TRUE(OtherCanTake(both | VLIBC_LOCK_EX_NB));
        return 0;
    });
}

TEST(FileLock, PreparesTheLockDirectory) {
    RUN_PRIVATE([] {
        EXPECT_EQ(0, VLIBCFileLock(kInfoEx, 0));
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
        struct stat st;
        EXPECT_EQ(0, stat("/tmp/lock", &st));
        EXPECT_EQ(0755u, st.st_mode & 07777);
        std::vector<std::string> files = kvtest::ListDir("/tmp/lock");
        EXPECT_EQ(static_cast<size_t>(VLIBC_LOCK_TABLE_SIZE), files.size());
        for (const VLIBI_FILE_LOCK &e : gVlibiFileLockTable) {
            EXPECT_EQ(0, stat(e.szPath, &st)) << e.szPath;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << e.szPath;
        }

        // A link planted at a lock name is never followed to create a file.
        unlink("/tmp/lock/lock_pw");
        EXPECT_EQ(0, symlink("/tmp/victim", "/tmp/lock/lock_pw"));
        EXPECT_EQ(-1, VLIBCFileLock(kInfoEx, 0));
        EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
        EXPECT_FALSE(kvtest::Exists("/tmp/victim"));

        kvtest::RemoveTree("/tmp/lock");
        kvtest::WriteFile("/tmp/lock", "not a directory");
        EXPECT_EQ(-1, VLIBCFileLock(kInfoEx, 0));
        EXPECT_EQ(VLIBC_ERR_LOCK_DIR, VLIBCErrGet());
        return 0;
    });
}

// Whoever can open a lock file can hold its lock, so root's are only
// root's: made 0600, an older build's 0644 file closed to others when it is
// taken, and a file with a second name (made before the directory was
// root's) not used.
TEST(FileLock, LockFilesOnlyRootCanOpen) {
    RUN_PRIVATE([] {
        EXPECT_EQ(0, mkdir("/tmp/lock", 0755));
        kvtest::WriteFile("/tmp/lock/lock_vexoinfo", "", 0644);
        EXPECT_EQ(0, VLIBCFileLock(kInfoEx, 0));
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
        for (const VLIBI_FILE_LOCK &e : gVlibiFileLockTable) {
            struct stat st;
            EXPECT_EQ(0, stat(e.szPath, &st)) << e.szPath;
            EXPECT_EQ(0600u, st.st_mode & 07777) << e.szPath;
        }
        pid_t pid = fork();
        if (0 == pid) {
            if (0 != setgid(1000) || 0 != setuid(1000)) _exit(2);
            int fd = open("/tmp/lock/lock_vexoinfo", O_RDONLY | O_CLOEXEC);
            _exit(fd < 0 && EACCES == errno ? 0 : 1);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << "another user opened the lock file";

        EXPECT_EQ(0, link("/tmp/lock/lock_vexoinfo", "/tmp/second-name"));
        EXPECT_EQ(-1, VLIBCFileLock(kInfoEx, 0));
        EXPECT_EQ(VLIBC_ERR_LOCK_TIMEOUT, VLIBCErrGet());
        EXPECT_EQ(0, unlink("/tmp/second-name"));
        EXPECT_EQ(0, VLIBCFileLock(kInfoEx, 0));
        EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
        return 0;
    });
}

// Root never takes its locks in a directory another user made first (that
// user could hold or replace every lock file): the directory, or a link at
// its name, is set aside and replaced by root's own.
TEST(FileLock, LockDirectoryOfAnotherUserIsSetAside) {
    RUN_PRIVATE([] {
        for (int round = 0; round < 2; ++round) {
            if (0 == round) {
                EXPECT_EQ(0, mkdir("/tmp/lock", 0777));
                EXPECT_EQ(0, chmod("/tmp/lock", 0777));
                kvtest::WriteFile("/tmp/lock/lock_vexoinfo", "");
                EXPECT_EQ(0, chown("/tmp/lock/lock_vexoinfo", 1000, 1000));
                EXPECT_EQ(0, chown("/tmp/lock", 1000, 1000));
            } else {
                EXPECT_EQ(0, mkdir("/tmp/elsewhere", 0755));
                EXPECT_EQ(0, symlink("/tmp/elsewhere", "/tmp/lock"));
            }
            EXPECT_EQ(0, VLIBCFileLock(kInfoEx, 0)) << "round " << round;
            EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
            struct stat st;
            EXPECT_EQ(0, lstat("/tmp/lock", &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(0u, st.st_uid);
            EXPECT_EQ(0755u, st.st_mode & 07777);
            EXPECT_EQ(0, stat("/tmp/lock/lock_vexoinfo", &st));
            EXPECT_EQ(0u, st.st_uid);
            size_t aside = 0;
            for (const std::string &n : kvtest::ListDir("/tmp"))
                aside += (0 == n.rfind("lock.aside.", 0));
            EXPECT_EQ(static_cast<size_t>(round + 1), aside) << "what was there is kept, under another name";
            kvtest::RemoveTree("/tmp/lock");
        }
        EXPECT_TRUE(kvtest::ListDir("/tmp/elsewhere").empty()) << "nothing made through the link";
        return 0;
    });
}

// The armhf build runs these programs under qemu-arm. Given a library
// prefix ("-L DIR"), qemu-user looks every absolute path up under DIR first,
// so "/", "/etc/vexoinfo.conf" or "/tmp/lock/..." could be files of DIR
// shared by every run rather than the test's private ones (a settings write
// then waited on a lock file held elsewhere). The programs are static and
// need no prefix: the root found by name must be the process's own root.
TEST(FileLock, AbsolutePathsAreNotRedirected) {
    struct stat byName, own;
    ASSERT_EQ(0, stat("/", &byName));
    ASSERT_EQ(0, stat("/proc/self/root/.", &own));
    EXPECT_EQ(own.st_dev, byName.st_dev);
    EXPECT_EQ(own.st_ino, byName.st_ino) << "\"/\" is looked up elsewhere (an emulator's library prefix?)";
}

TEST(INFOSetKeyValue, WritesQuotedUnderTheLock) {
    if (!kvtest::IsRoot()) GTEST_SKIP() << "private mounts need root";
    KV_REQUIRE_FORK();
    int rc = kvtest::RunInChild([] {
        VLIBIFileLockForgetAll();
        if (!kvtest::PrivateTmpfs({"/tmp", "/etc"})) return 77;
        kvtest::WriteFile("/etc/vexoinfo.conf", "a=\"1\"\nb=\"2\"\n");
        EXPECT_EQ(0, VLIBCINFOSetKeyValue("a", "new value"));
        EXPECT_EQ(0, VLIBCINFOSetKeyValue("c", "3"));
        EXPECT_EQ("a=\"new value\"\nb=\"2\"\nc=\"3\"\n", kvtest::ReadFile("/etc/vexoinfo.conf"));
        EXPECT_TRUE(OtherCanTake(kInfoEx)) << "the lock is released";
        pid_t holder = StartHolder(kInfoSh);
        if (holder <= 0) return 1;
        EXPECT_EQ(-1, VLIBCINFOSetKeyValue("a", "blocked"));
        EXPECT_EQ(VLIBC_ERR_LOCK_TIMEOUT, VLIBCErrGet());
        StopHolder(holder);
        EXPECT_EQ(-1, VLIBCINFOSetKeyValue(nullptr, "x"));
        EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
        EXPECT_EQ("a=\"new value\"\nb=\"2\"\nc=\"3\"\n", kvtest::ReadFile("/etc/vexoinfo.conf"));
        return 0;
    });
    if (77 == rc) GTEST_SKIP() << "cannot make a private mount namespace";
    EXPECT_EQ(0, rc);
}

}  // namespace
