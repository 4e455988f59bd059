// The shared all-or-nothing rewrite, on its own and under every routine that
// uses it: writes that fail part-way (RLIMIT_FSIZE, a full tmpfs) and
// writers killed at random moments leave the target byte for byte as it was
// or exactly as it was meant to become.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv_test_util.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibc_io.h"

using kvtest::ReadFile;
using kvtest::ScratchDir;
using kvtest::WriteFile;

namespace {

int WriteText(FILE *out, void *ctx) {
    fputs(static_cast<const char *>(ctx), out);
    return 0;
}

int FailHalfWay(FILE *out, void *) {
    fputs("partial", out);
    VLIBCErrSet(0x7700);
    return -1;
}

TEST(FileRewrite, WriterFailureLeavesTargetAndNoTemp) {
    ScratchDir dir;
    const std::string f = dir / "t.conf";
    WriteFile(f, "old\n", 0600);
    EXPECT_EQ(-1, VLIBCFileRewrite(f.c_str(), nullptr, FailHalfWay, nullptr));
    EXPECT_EQ(0x7700, VLIBCErrGet()) << "the writer's code is kept";
    EXPECT_EQ("old\n", ReadFile(f));
    EXPECT_EQ(std::vector<std::string>{"t.conf"}, kvtest::ListDir(dir.path()));

    char text[] = "new\n";
    EXPECT_EQ(0, VLIBCFileRewrite(f.c_str(), nullptr, WriteText, text));
    EXPECT_EQ("new\n", ReadFile(f));
    struct stat st;
    ASSERT_EQ(0, stat(f.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    const std::string g = dir / "fresh.conf";
    EXPECT_EQ(0, VLIBCFileRewrite(g.c_str(), nullptr, WriteText, text));
    ASSERT_EQ(0, stat(g.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);

    EXPECT_EQ(-1, VLIBCFileRewrite((dir / "no/such/dir").c_str(), nullptr, WriteText, text));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileRewrite(nullptr, nullptr, WriteText, text));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// A new file gets the default mode of a new file: the umask decides, so a
// private file stays private. An existing file keeps its mode and owner,
// taken from the status the caller read it through.
TEST(FileRewrite, NewFileModeFollowsUmask) {
    struct Case {
        mode_t umask;
        mode_t mode;
    } const cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0277, 0400}};
    ScratchDir dir;
    char text[] = "x=1\n";
    for (const Case &c : cases) {
        const std::string f = dir / ("new" + std::to_string(c.umask));
        mode_t old = umask(c.umask);
        int rc = VLIBCFileRewrite(f.c_str(), nullptr, WriteText, text);
        umask(old);
        ASSERT_EQ(0, rc);
        struct stat st;
        ASSERT_EQ(0, stat(f.c_str(), &st));
        EXPECT_EQ(c.mode, st.st_mode & 07777) << "umask 0" << std::oct << c.umask;
    }
    // The mode of what was read, not of whatever the name shows later.
    const std::string f = dir / "kept";
    WriteFile(f, "old\n", 0640);
    struct stat from;
    ASSERT_EQ(0, stat(f.c_str(), &from));
    ASSERT_EQ(0, chmod(f.c_str(), 0666));
    ASSERT_EQ(0, VLIBCFileRewrite(f.c_str(), &from, WriteText, text));
    struct stat st;
    ASSERT_EQ(0, stat(f.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

// The mode the work file has while the writer fills it: never more than
// 0600, and no more than the target's own mode; the final mode is there
// before the rename.
int RecordMode(FILE *out, void *ctx) {
    struct stat st;
    if (0 != fstat(fileno(out), &st)) return -1;
    *static_cast<mode_t *>(ctx) = st.st_mode & 07777;
    fputs("secret=1\n", out);
    return 0;
}

TEST(FileRewrite, WorkFileIsPrivateWhileWritten) {
    struct Case {
        int target;  // the target's mode, -1 for a new file
        mode_t umask;
        mode_t whileWritten;
        mode_t final;
    } const cases[] = {
        {-1, 022, 0600, 0644},   {-1, 0, 0600, 0666},     {-1, 077, 0600, 0600},   {-1, 0277, 0400, 0400},
        {0644, 022, 0600, 0644}, {0666, 0, 0600, 0666},   {0640, 022, 0600, 0640}, {0600, 022, 0600, 0600},
        {0400, 022, 0400, 0400}, {0444, 022, 0400, 0444}, {0200, 022, 0200, 0200}, {04755, 022, 0600, 04755},
    };
    ScratchDir dir;
    int i = 0;
    for (const Case &c : cases) {
        const std::string f = dir / ("t" + std::to_string(i++));
        if (c.target >= 0) {
            WriteFile(f, "old\n");
            ASSERT_EQ(0, chmod(f.c_str(), static_cast<mode_t>(c.target)));
        }
        mode_t seen = 07777;
        mode_t old = umask(c.umask);
        int rc = VLIBCFileRewrite(f.c_str(), nullptr, RecordMode, &seen);
        umask(old);
        ASSERT_EQ(0, rc) << f;
        struct stat st;
        ASSERT_EQ(0, stat(f.c_str(), &st));
        EXPECT_EQ(c.whileWritten, seen) << std::oct << "target 0" << c.target << " umask 0" << c.umask;
        EXPECT_EQ(c.final, st.st_mode & 07777) << std::oct << "target 0" << c.target << " umask 0" << c.umask;
    }
}

// A new file made by VLIBCFileSetKeys is 0644 whatever the umask (daemons
// read these files); VLIBCFileSetKeyValue gives the default of a new file.
TEST(FileRewrite, NewKeyFileModes) {
    ScratchDir dir;
    for (mode_t mask : {022, 077, 002, 0277}) {
        const std::string keys = dir / ("keys" + std::to_string(mask));
        const std::string one = dir / ("one" + std::to_string(mask));
        VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
        ASSERT_NE(nullptr, h);
        ASSERT_LE(0, VLIBCSzHashSetValue(&h, "a", "1"));
        mode_t old = umask(mask);
        int rcKeys = VLIBCFileSetKeys(keys.c_str(), h, nullptr, nullptr);
        int rcOne = VLIBCFileSetKeyValue(one.c_str(), "a", "1", nullptr);
        umask(old);
        VLIBCSzHashFree(h);
        EXPECT_EQ(1, rcKeys);
        EXPECT_EQ(1, rcOne);
        struct stat st;
        ASSERT_EQ(0, stat(keys.c_str(), &st));
        EXPECT_EQ(0644u, st.st_mode & 07777) << "umask 0" << std::oct << mask;
        EXPECT_EQ(getuid(), st.st_uid);
        ASSERT_EQ(0, stat(one.c_str(), &st));
        EXPECT_EQ(0666u & ~mask, st.st_mode & 07777) << "umask 0" << std::oct << mask;
        EXPECT_EQ("a=1\n", ReadFile(keys));
    }
}

// Work files that killed rewrites left are removed by the next rewrite of
// the same target, and nothing else is: not another target's, not one of
// another name, kind, mode or link count, and not the file of a writer that
// is still at work (it holds its lock).
TEST(FileRewrite, StaleWorkFilesOfTheTargetGo) {
    ScratchDir dir;
    const std::string f = dir / "t.conf";
    WriteFile(f, "old\n", 0600);
    struct Plant {
        const char *name;
        const char *kind;  // "file", "link", "dir", "fifo", "hardlink", "locked", "other-user"
        mode_t mode;
        bool removed;
    } const plants[] = {
        {"t.conf.Ab3xYz", "file", 0600, true},        {"t.conf.000000", "file", 0400, true},
        {"t.conf.Ab3xY", "file", 0600, false},        {"t.conf.Ab3xYz9", "file", 0600, false},
        {"t.conf.Ab-xYz", "file", 0600, false},       {"t.confXAb3xYz", "file", 0600, false},
        {"u.conf.Ab3xYz", "file", 0600, false},       {"t.conf.Mode44", "file", 0644, false},
        {"t.conf.Mode20", "file", 0620, false},       {"t.conf.Linked", "hardlink", 0600, false},
        {"t.conf.Symlnk", "link", 0600, false},       {"t.conf.Direct", "dir", 0700, false},
        {"t.conf.Fifo00", "fifo", 0600, false},       {"t.conf.LiveWr", "locked", 0600, false},
        {"t.conf.NotOur", "other-user", 0600, false},
    };
    const std::string outside = dir / "outside";
    WriteFile(outside, "keep\n", 0600);
    int lockedFd = -1;
    for (const Plant &p : plants) {
        const std::string path = dir / p.name;
        const std::string kind = p.kind;
        if ("link" == kind) {
            ASSERT_EQ(0, symlink(outside.c_str(), path.c_str()));
        } else if ("dir" == kind) {
            ASSERT_EQ(0, mkdir(path.c_str(), p.mode));
        } else if ("fifo" == kind) {
            ASSERT_EQ(0, mkfifo(path.c_str(), p.mode));
        } else {
            WriteFile(path, "stale\n", p.mode);
            ASSERT_EQ(0, chmod(path.c_str(), p.mode));
            if ("hardlink" == kind) {
                ASSERT_EQ(0, link(path.c_str(), (dir / "second-name").c_str()));
            }
            if ("locked" == kind) {
                lockedFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_LE(0, lockedFd);
                ASSERT_EQ(0, flock(lockedFd, LOCK_EX));
            }
            if ("other-user" == kind && (!kvtest::IsRoot() || 0 != chown(path.c_str(), 1000, 1000))) {
                ASSERT_EQ(0, unlink(path.c_str())) << "needs root to plant another user's file";
            }
        }
    }
    char text[] = "new\n";
    ASSERT_EQ(0, VLIBCFileRewrite(f.c_str(), nullptr, WriteText, text));
    EXPECT_EQ("new\n", ReadFile(f));
    EXPECT_EQ("keep\n", ReadFile(outside));
    for (const Plant &p : plants) {
        struct stat st;
        const bool there = 0 == lstat((dir / p.name).c_str(), &st);
        if ("other-user" == std::string(p.kind) && !kvtest::IsRoot()) continue;
        EXPECT_EQ(!p.removed, there) << p.name;
    }
    close(lockedFd);
    // Once its writer is gone, the locked one is stale too.
    ASSERT_EQ(0, VLIBCFileRewrite(f.c_str(), nullptr, WriteText, text));
    EXPECT_FALSE(kvtest::Exists(dir / "t.conf.LiveWr"));
}

// A rewrite killed after it gave the work file the target's final mode
// leaves it with that mode: it is as stale as one still at 0600, while a
// work file more open than the target stays.
TEST(FileRewrite, StaleWorkFileWithTheTargetsModeGoes) {
    ScratchDir dir;
    const std::string f = dir / "w.conf";
    WriteFile(f, "old\n", 0644);
    ASSERT_EQ(0, chmod(f.c_str(), 0644));
    struct Plant {
        const char *name;
        mode_t mode;
        bool removed;
    } const plants[] = {
        {"w.conf.Final4", 0644, true},
        {"w.conf.Priv00", 0600, true},
        {"w.conf.Open66", 0666, false},
        {"w.conf.Exec55", 0755, false},
    };
    for (const Plant &p : plants) {
        const std::string path = dir / p.name;
        WriteFile(path, "stale\n", p.mode);
        ASSERT_EQ(0, chmod(path.c_str(), p.mode));
    }
    char text[] = "new\n";
    ASSERT_EQ(0, VLIBCFileRewrite(f.c_str(), nullptr, WriteText, text));
    EXPECT_EQ("new\n", ReadFile(f));
    for (const Plant &p : plants) {
        EXPECT_EQ(!p.removed, kvtest::Exists(dir / p.name)) << p.name;
    }
}

// In a directory others can write, a planted name is not rewritten: not a
// link (the file it names would be copied beside it), not a second name of
// a file, not another user's file; a file of our own or a new one is. In a
// directory only we write, a link is simply replaced.
TEST(FileRewrite, PlantedTargetInADirectoryOthersWrite) {
    struct Case {
        mode_t dirMode;
        const char *plant;  // "own", "none", "link", "hardlink", "other-user"
        bool rewritten;
    } const cases[] = {
        {01777, "own", true},  {01777, "none", true},        {01777, "link", false}, {01777, "hardlink", false},
        {0777, "link", false}, {01777, "other-user", false}, {0755, "link", true},   {0755, "hardlink", true},
    };
    int i = 0;
    for (const Case &c : cases) {
        const std::string plant = c.plant;
        if ("other-user" == plant && !kvtest::IsRoot()) continue;
        ScratchDir dir;
        const std::string open = dir / ("open" + std::to_string(i++));
        ASSERT_EQ(0, mkdir(open.c_str(), 0700));
        ASSERT_EQ(0, chmod(open.c_str(), c.dirMode));
        const std::string secret = dir / "secret";
        WriteFile(secret, "root-only\n", 0600);
        const std::string f = open + "/update.message";
        if ("own" == plant || "other-user" == plant) WriteFile(f, "a=1\n", 0644);
        if ("other-user" == plant) {
            ASSERT_EQ(0, chown(f.c_str(), 1000, 1000));
        }
        if ("link" == plant) {
            ASSERT_EQ(0, symlink(secret.c_str(), f.c_str()));
        }
        if ("hardlink" == plant) {
            ASSERT_EQ(0, link(secret.c_str(), f.c_str()));
        }
        const int rc = VLIBCFileSetKeyValue(f.c_str(), "extramsg", "x", nullptr);
        EXPECT_EQ(c.rewritten ? 1 : -1, rc) << plant << " mode 0" << std::oct << c.dirMode;
        EXPECT_EQ("root-only\n", ReadFile(secret)) << plant;
        struct stat st;
        ASSERT_EQ(0, stat(secret.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        if (!c.rewritten) {
            EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
            EXPECT_EQ(std::vector<std::string>{"update.message"}, kvtest::ListDir(open)) << plant;
        }
    }
}

TEST(FileRewrite, RenameFailureLeavesTargetAndNoTemp) {
    ScratchDir dir;
    // A non-empty directory cannot be replaced by rename(2).
    const std::string d = dir / "target";
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    WriteFile(d + "/inside", "x");
    char text[] = "new\n";
    EXPECT_EQ(-1, VLIBCFileRewrite(d.c_str(), nullptr, WriteText, text));
    EXPECT_EQ(VLIBC_ERR_RENAME, VLIBCErrGet());
    EXPECT_EQ(std::vector<std::string>{"target"}, kvtest::ListDir(dir.path()));
}

// ---------------------------------------------------------------- failures

// A file that is large enough that no rewrite of it fits the limits below.
std::string BigSectionFile() {
    std::string s = "# settings\n";
    for (int i = 0; i < 400; ++i) {
        s += "[sec" + std::to_string(i) + "]\n";
        for (int k = 0; k < 5; ++k)
            s += "key" + std::to_string(k) + "=value number " + std::to_string(i * 10 + k) + "\n";
    }
    s += "[last]\nx=1\n";
    return s;
}

struct Op {
    const char *name;
    std::function<int(const std::string &)> run;
};

VLIBC_SZHASH *OneRecord(const char *k, const char *v) {
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    VLIBCSzHashSetValue(&h, k, v);
    return h;
}

const std::vector<Op> &Ops() {
    static const std::vector<Op> ops = {
        {"SetKeyValue",
         [](const std::string &f) { return VLIBCFileSetKeyValue(f.c_str(), "key1", "changed", nullptr); }},
        {"SetKeys",
         [](const std::string &f) {
             // Keys of one line each: every line of a key changes, and the
             // keys of every section would shrink the file below the room
             // the full file system leaves.
             VLIBC_SZHASH *h = OneRecord("x", "changed");
             VLIBC_SZHASH *r = OneRecord("no-such-key", "");
             int rc = VLIBCFileSetKeys(f.c_str(), h, r, nullptr);
             VLIBCSzHashFree(h);
             VLIBCSzHashFree(r);
             return rc;
         }},
        {"RemoveKey", [](const std::string &f) { return VLIBCFileRemoveKey(f.c_str(), "key4"); }},
        {"SetSection",
         [](const std::string &f) {
             VLIBC_SZHASH *h = OneRecord("k", "v");
             int rc = VLIBCFileSetSection(f.c_str(), "sec7", nullptr, h, nullptr);
             VLIBCSzHashFree(h);
             return rc;
         }},
        {"AddSection",
         [](const std::string &f) {
             VLIBC_SZHASH *h = OneRecord("k", "v");
             int rc = VLIBCFileAddSection(f.c_str(), "brand-new", h, nullptr);
             VLIBCSzHashFree(h);
             return rc;
         }},
        {"RemoveSection", [](const std::string &f) { return VLIBCFileRemoveSection(f.c_str(), "sec9"); }},
        {"SetSectionValue",
         [](const std::string &f) { return VLIBCFileSetSectionValue(f.c_str(), "last", "x", "2", "%s=%s\n"); }},
    };
    return ops;
}

TEST(RewriteFailure, FileSizeLimitMidWay) {
    KV_REQUIRE_FORK();
    const std::string content = BigSectionFile();
    ASSERT_GT(content.size(), 40000u);
    for (const Op &op : Ops()) {
        ScratchDir dir;
        const std::string f = dir / "big.conf";
        WriteFile(f, content, 0640);
        int rc = kvtest::RunInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {16384, 16384};
            if (0 != setrlimit(RLIMIT_FSIZE, &lim)) return 77;
            int r = op.run(f);
            if (-1 != r) return 1;
            return VLIBC_ERR_WRITE == VLIBCErrGet() ? 0 : 2;
        });
        EXPECT_EQ(0, rc) << op.name << " (1: did not fail, 2: wrong code)";
        EXPECT_EQ(content, ReadFile(f)) << op.name;
        EXPECT_EQ(std::vector<std::string>{"big.conf"}, kvtest::ListDir(dir.path())) << op.name;
        // And without the limit each operation does succeed.
        EXPECT_GE(op.run(f), 0) << op.name;
        EXPECT_NE(content, ReadFile(f)) << op.name;
    }
}

TEST(RewriteFailure, FullFileSystem) {
    if (!kvtest::IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    KV_REQUIRE_FORK();
    const std::string content = BigSectionFile();
    int rc = kvtest::RunInChild([&] {
        if (!kvtest::PrivateTmpfs({"/tmp"})) return 77;
        const std::string mnt = "/tmp/full";
        if (0 != mkdir(mnt.c_str(), 0755)) return 77;
        if (0 != mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k")) return 77;
        for (const Op &op : Ops()) {
            const std::string f = mnt + "/big.conf";
            const std::string filler = mnt + "/filler";
            WriteFile(f, content, 0640);
            // Leave less room than one more copy of the file needs.
            unlink(filler.c_str());
            WriteFile(filler, std::string(256 * 1024 - 2 * content.size() + 8192, 'f'));
            VLIBCErrSet(0);
            EXPECT_EQ(-1, op.run(f)) << op.name;
            EXPECT_EQ(VLIBC_ERR_WRITE, VLIBCErrGet()) << op.name;
            EXPECT_EQ(content, ReadFile(f)) << op.name;
            EXPECT_EQ((std::vector<std::string>{"big.conf", "filler"}), kvtest::ListDir(mnt)) << op.name;
            unlink(filler.c_str());
            EXPECT_GE(op.run(f), 0) << op.name << " with room";
            unlink(f.c_str());
        }
        return 0;
    });
    if (77 == rc) GTEST_SKIP() << "cannot mount a private tmpfs";
    EXPECT_EQ(0, rc);
}

// ------------------------------------------------------------------ crashes

// Method: a child rewrites the file in a loop, each time with the next
// generation number, and is killed with SIGKILL after a random delay. The
// file must then hold exactly the content of one generation, never less
// than the last one seen. A killed writer may leave its temporary file
// "<target>.XXXXXX" behind; that is the documented cost of a crash, so such
// strays are counted, removed and reported, never taken for the target.
struct CrashCase {
    const char *name;
    std::function<std::string(long)> content;
    std::function<int(const std::string &, long)> write;
    std::function<long(const std::string &)> generation;
};

std::string Filler(const char *tag, int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += std::string(tag) + std::to_string(i) + "=some setting value " + std::to_string(i) + "\n";
    return s;
}

const std::string kHead = Filler("head", 1500);
const std::string kTail = Filler("tail", 1500);

const CrashCase kCrashCases[] = {
    {"SetKeyValue", [](long g) { return kHead + "gen=" + std::to_string(g) + "\n" + kTail; },
     [](const std::string &f, long g) {
         return VLIBCFileSetKeyValue(f.c_str(), "gen", std::to_string(g).c_str(), nullptr);
     },
     [](const std::string &f) {
         char buf[32];
         return VLIBCFileGetKeyValue(f.c_str(), "gen", buf, sizeof buf, 0) > 0 ? atol(buf) : -1L;
     }},
    {"SetSectionValue", [](long g) { return "[a]\n" + kHead + "[s]\ngen=" + std::to_string(g) + "\n[z]\n" + kTail; },
     [](const std::string &f, long g) {
         return VLIBCFileSetSectionValue(f.c_str(), "s", "gen", std::to_string(g).c_str(), "%s=%s\n");
     },
     [](const std::string &f) {
         char buf[32];
         return 0 == VLIBCFileGetSectionValue(f.c_str(), "s", "gen", buf, sizeof buf) ? atol(buf) : -1L;
     }},
};

class CrashConsistency : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashConsistency, KilledWriterLeavesOldOrNew) {
    KV_REQUIRE_FORK();
    const CrashCase &c = GetParam();
    ScratchDir dir;
    const std::string f = dir / "crash.conf";
    WriteFile(f, c.content(0));
    // The kills fall anywhere in up to three rewrites: at least 15 ms, more
    // where one rewrite takes longer (an emulator, a loaded machine), or the
    // writer would never get through one.
    long slowestUs = 0;
    for (long g = 1; g <= 3; ++g) {
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        ASSERT_GE(c.write(f, g), 0);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        slowestUs = std::max(slowestUs, (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000L);
    }
    // A writer is a forked child, and under an emulator the fork and the
    // child's first steps can cost more than a rewrite: the window takes
    // that too.
    long forkUs = 0;
    for (int i = 0; i < 3; ++i) {
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        pid_t pid = fork();
        if (0 == pid) {
            _exit(c.generation(f) < 0 ? 3 : 0);
        }
        ASSERT_GT(pid, 0);
        waitpid(pid, nullptr, 0);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        forkUs = std::max(forkUs, (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000L);
    }
    WriteFile(f, c.content(0));
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayUs(0, static_cast<int>(std::max(15000L, 3 * slowestUs + forkUs)));
    constexpr int kKills = 150;
    long last = 0;
    int strays = 0;
    for (int round = 0; round < kKills; ++round) {
        pid_t pid = fork();
        if (0 == pid) {
            long g = c.generation(f);
            if (g < 0) _exit(3);
            for (;;) {
                if (c.write(f, ++g) < 0) _exit(4);
            }
        }
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(delayUs(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;

        const std::string now = ReadFile(f);
        const long g = c.generation(f);
        ASSERT_GE(g, last) << "round " << round;
        ASSERT_EQ(c.content(g), now) << "round " << round << ": not exactly generation " << g;
        last = g;
        for (const std::string &n : kvtest::ListDir(dir.path())) {
            if (n == "crash.conf") continue;
            ASSERT_EQ(0u, n.rfind("crash.conf.", 0)) << "unexpected file " << n;
            ASSERT_EQ(strlen("crash.conf.XXXXXX"), n.size()) << n;
            unlink((dir / n).c_str());
            ++strays;
        }
    }
    EXPECT_GT(last, 0) << "the writer never completed a rewrite";
    RecordProperty("generations", static_cast<int>(last));
    RecordProperty("stray_temporary_files", strays);
    printf("[ crash    ] %s: %d kills, %ld generations, %d stray temporary files removed\n", c.name, kKills, last,
           strays);
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashConsistency, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase> &i) { return std::string(i.param.name); });

}  // namespace
