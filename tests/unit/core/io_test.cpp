// The guards and the I/O layer: whole transfers, the checked open that a
// privileged process uses on names other users can plant, the tree removal
// that never follows a link, and guards that leave errno and the last-error
// record alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv_test_util.h"
#include "vlibc_error.h"
#include "vlibc_file_text.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"

using kvtest::Exists;
using kvtest::ReadFile;
using kvtest::ScratchDir;
using kvtest::WriteFile;

namespace {

TEST(IoTransfer, ReadFullGathersShortReadsAndStopsAtEnd) {
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (0 == pid) {
        // Three short writes with pauses: the reader sees three short reads.
        close(p[0]);
        for (const char *part : {"abc", "defg", "h"}) {
            if (write(p[1], part, strlen(part)) < 0) _exit(1);
            usleep(20000);
        }
        _exit(0);
    }
    close(p[1]);
    char buf[16] = {};
    EXPECT_EQ(8, VLIBCReadFull(p[0], buf, sizeof buf)) << "short only at the end";
    EXPECT_STREQ("abcdefgh", buf);
    close(p[0]);
    int status;
    waitpid(pid, &status, 0);

    // An error is -1 even after bytes arrived; a write-only descriptor fails.
    ScratchDir dir;
    VLIBCFdGuard w(open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(-1, VLIBCReadFull(w.fd, buf, sizeof buf));
    EXPECT_EQ(EBADF, errno);
}

TEST(IoTransfer, WriteAllWritesEverythingOrFails) {
    std::string big(1 << 20, 'x');  // more than a pipe holds: many short writes
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (0 == pid) {
        close(p[0]);
        _exit(0 == VLIBCWriteAll(p[1], big.data(), big.size()) ? 0 : 1);
    }
    close(p[1]);
    std::string got(big.size() + 1, '\0');
    EXPECT_EQ(static_cast<ssize_t>(big.size()), VLIBCReadFull(p[0], &got[0], got.size()));
    got.resize(big.size());
    EXPECT_TRUE(got == big);
    close(p[0]);
    int status;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));

    VLIBCFdGuard full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (full.fd >= 0) {
        EXPECT_EQ(-1, VLIBCWriteAll(full.fd, "x", 1));
        EXPECT_EQ(ENOSPC, errno);
    }
}

TEST(IoLittleEndian, FixedByteOrder) {
    unsigned char b[4];
    VLIBCPutLE32(b, 0x12345678u);
    EXPECT_EQ(0x78, b[0]);
    EXPECT_EQ(0x56, b[1]);
    EXPECT_EQ(0x34, b[2]);
    EXPECT_EQ(0x12, b[3]);
    EXPECT_EQ(0x12345678u, VLIBCGetLE32(b));
    const unsigned char high[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(0xFEFFFFFFu, VLIBCGetLE32(high));
}

// What another user may plant under a name the caller means to use.
TEST(IoOpenChecked, RefusesWhatWasPlanted) {
    ScratchDir dir;
    WriteFile(dir / "file", "keep\n", 0644);
    WriteFile(dir / "other", "secret\n", 0600);
    ASSERT_EQ(0, symlink((dir / "other").c_str(), (dir / "link").c_str()));
    ASSERT_EQ(0, link((dir / "other").c_str(), (dir / "hard").c_str()));
    ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
    ASSERT_EQ(0, mkdir((dir / "dir").c_str(), 0700));

    struct Case {
        const char *name;
        int flags;
        mode_t kind;
        int checks;
        int err;  // 0: opens
    } const cases[] = {
        {"file", O_RDONLY, S_IFREG, VLIBC_OPEN_SINGLE_LINK, 0},
        {"link", O_RDONLY, S_IFREG, 0, ELOOP},
        {"link", O_WRONLY | O_TRUNC, S_IFREG, 0, ELOOP},
        {"fifo", O_RDONLY, S_IFREG, 0, EINVAL},  // and no hang
        {"fifo", O_RDONLY, S_IFIFO, 0, 0},
        {"dir", O_RDONLY, S_IFREG, 0, EISDIR},
        {"file", O_RDONLY, S_IFDIR, 0, ENOTDIR},
        {"dir", O_RDONLY, S_IFDIR, VLIBC_OPEN_OWNED, 0},
        {"hard", O_WRONLY | O_TRUNC, S_IFREG, VLIBC_OPEN_SINGLE_LINK, EMLINK},
        {"hard", O_RDONLY, S_IFREG, 0, 0},
        {"missing", O_RDONLY, S_IFREG, 0, ENOENT},
    };
    VLIBCFdGuard dirFd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const Case &c : cases) {
        struct stat st;
        VLIBCErrSet(0);
        errno = 0;
        VLIBCFdGuard fd(VLIBCFileOpenChecked(dirFd.fd, c.name, c.flags, 0, c.kind, c.checks, &st));
        if (0 == c.err) {
            EXPECT_GE(fd.fd, 0) << c.name;
            EXPECT_EQ(c.kind, st.st_mode & S_IFMT) << c.name;
            int fl = fcntl(fd.fd, F_GETFL);
            EXPECT_EQ(0, fl & O_NONBLOCK) << c.name << ": blocking mode given back";
            EXPECT_NE(-1, fcntl(fd.fd, F_GETFD) & FD_CLOEXEC);
        } else {
            EXPECT_EQ(-1, fd.fd) << c.name;
            EXPECT_EQ(c.err, errno) << c.name;
            EXPECT_NE(0, VLIBCErrGet()) << c.name;
        }
    }
    EXPECT_EQ("secret\n", ReadFile(dir / "other")) << "a refused file is never truncated";
    EXPECT_EQ("keep\n", ReadFile(dir / "file"));

    VLIBCFdGuard t(VLIBCFileOpenChecked(AT_FDCWD, (dir / "file").c_str(), O_WRONLY | O_TRUNC, 0, S_IFREG,
                                        VLIBC_OPEN_SINGLE_LINK, nullptr));
    ASSERT_GE(t.fd, 0);
    EXPECT_EQ("", ReadFile(dir / "file")) << "an accepted file is truncated";
}

// The whole-file read: the default reads through links and refuses only a
// directory; the regular-only option refuses whatever is not the regular
// file itself, without waiting on a FIFO, and keeps the result codes.
TEST(IoTextLoad, RegularOnlyRefusesWhatWasPlanted) {
    ScratchDir dir;
    std::string big(10000, 'y');  // more than one read buffer
    WriteFile(dir / "file", big + "\nlast", 0640);
    WriteFile(dir / "empty", "", 0600);
    ASSERT_EQ(0, symlink((dir / "file").c_str(), (dir / "link").c_str()));
    ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
    ASSERT_EQ(0, mkdir((dir / "dir").c_str(), 0700));

    struct Case {
        const char *name;
        unsigned flags;
        int err;  // 0: read
    } const cases[] = {
        {"file", 0, 0},
        {"file", VLIBC_TEXT_REGULAR, 0},
        {"empty", VLIBC_TEXT_REGULAR, 0},
        {"link", 0, 0},
        {"link", VLIBC_TEXT_REGULAR, ELOOP},
        {"fifo", VLIBC_TEXT_REGULAR, EINVAL},  // and no hang
        {"dir", 0, EISDIR},
        {"dir", VLIBC_TEXT_REGULAR, EISDIR},
        {"missing", 0, ENOENT},
        {"missing", VLIBC_TEXT_REGULAR, ENOENT},
    };
    for (const Case &c : cases) {
        VLIBC_FILE_TEXT text;
        struct stat st {};
        VLIBCErrSet(0);
        errno = 0;
        int rc = VLIBCFileTextLoad((dir / c.name).c_str(), &text, c.flags, &st);
        if (0 == c.err) {
            ASSERT_EQ(0, rc) << c.name;
            std::string want = ReadFile(dir / c.name);
            EXPECT_EQ(want, std::string(text.p, text.n)) << c.name;
            EXPECT_EQ('\0', text.p[text.n]) << c.name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
            EXPECT_EQ(static_cast<off_t>(want.size()), st.st_size) << c.name;
        } else {
            EXPECT_EQ(-1, rc) << c.name;
            EXPECT_EQ(c.err, errno) << c.name;
            EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet()) << c.name << ": cannot open";
            EXPECT_EQ(nullptr, text.p) << c.name;
        }
    }
}

TEST(IoDirMake, ExclusiveAndOwned) {
    ScratchDir dir;
    VLIBCFdGuard d(VLIBCDirMake(AT_FDCWD, (dir / "fresh").c_str(), 0700));
    ASSERT_GE(d.fd, 0);
    struct stat st;
    ASSERT_EQ(0, fstat(d.fd, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(0, symlink("/", (dir / "planted").c_str()));
    for (const char *taken : {"fresh", "planted"}) {
        errno = 0;
        EXPECT_EQ(-1, VLIBCDirMake(AT_FDCWD, (dir / taken).c_str(), 0700)) << taken;
        EXPECT_EQ(EEXIST, errno) << taken;
    }
}

// What a user may have put at a fixed name in a shared directory: only our
// own directory is used as it is; a link or another user's entry is set
// aside untouched (never followed) and a directory of ours made in its
// place; our own file is not silently moved.
TEST(IoDirClaimAt, HandsBackOurDirectoryOnly) {
    if (0 != geteuid()) GTEST_SKIP() << "needs root to plant another user's entries";
    ScratchDir dir;
    const std::string outside = dir / "outside";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir / "ours").c_str(), 0750));
    WriteFile(dir / "ours/keep", "k\n");
    ASSERT_EQ(0, symlink(outside.c_str(), (dir / "link").c_str()));
    ASSERT_EQ(0, mkdir((dir / "theirs").c_str(), 0777));
    WriteFile(dir / "theirs/planted", "p\n");
    ASSERT_EQ(0, chown((dir / "theirs").c_str(), 1000, 1000));
    WriteFile(dir / "theirfile", "t\n");
    ASSERT_EQ(0, chown((dir / "theirfile").c_str(), 1000, 1000));
    WriteFile(dir / "ourfile", "o\n");

    struct Case {
        const char *name;
        int err;           // 0: a directory is handed back
        bool setAside;     // what was there is kept under another name
        const char *keep;  // a file that must be in the directory handed back
    } const cases[] = {
        {"ours", 0, false, "keep"},      {"fresh", 0, false, nullptr},    {"link", 0, true, nullptr},
        {"theirs", 0, true, nullptr},    {"theirfile", 0, true, nullptr}, {"ourfile", ENOTDIR, false, nullptr},
        {"a/b", EINVAL, false, nullptr}, {"", EINVAL, false, nullptr},
    };
    VLIBCFdGuard dirFd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const Case &c : cases) {
        errno = 0;
        VLIBCErrSet(0);
        VLIBCFdGuard got(VLIBCDirClaimAt(dirFd.fd, c.name, 0755));
        if (0 != c.err) {
            EXPECT_EQ(-1, got.fd) << c.name;
            EXPECT_EQ(c.err, errno) << c.name;
            EXPECT_NE(0, VLIBCErrGet()) << c.name;
            continue;
        }
        ASSERT_GE(got.fd, 0) << c.name;
        struct stat byFd, byName;
        ASSERT_EQ(0, fstat(got.fd, &byFd));
        ASSERT_EQ(0, fstatat(dirFd.fd, c.name, &byName, AT_SYMLINK_NOFOLLOW)) << c.name;
        EXPECT_TRUE(S_ISDIR(byName.st_mode)) << c.name;
        EXPECT_EQ(byName.st_ino, byFd.st_ino) << c.name << ": the directory under the name is the one handed back";
        EXPECT_EQ(geteuid(), byFd.st_uid) << c.name;
        if (nullptr != c.keep) {
            EXPECT_EQ(0750u, byFd.st_mode & 07777) << c.name << ": our directory is used as it is";
            EXPECT_EQ(0, faccessat(got.fd, c.keep, F_OK, 0)) << c.name;
        } else {
            EXPECT_EQ(0755u, byFd.st_mode & 07777) << c.name;
        }
        std::vector<std::string> aside;
        const std::string prefix = std::string(c.name) + ".aside.";
        for (const std::string &n : kvtest::ListDir(dir.path())) {
            if (0 == n.rfind(prefix, 0)) aside.push_back(n);
        }
        ASSERT_EQ(c.setAside ? 1u : 0u, aside.size()) << c.name;
        if (0 == strcmp(c.name, "theirs")) {
            EXPECT_EQ("p\n", ReadFile(dir / (aside[0] + "/planted"))) << "the user's entry kept whole";
        }
        if (0 == strcmp(c.name, "link")) {
            struct stat ln;
            ASSERT_EQ(0, lstat((dir / aside[0]).c_str(), &ln));
            EXPECT_TRUE(S_ISLNK(ln.st_mode)) << "the link itself set aside";
        }
    }
    EXPECT_TRUE(kvtest::ListDir(outside).empty()) << "nothing made through the link";
}

TEST(IoRemoveTree, NeverFollowsALink) {
    ScratchDir dir;
    const std::string outside = dir / "outside";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    WriteFile(outside + "/precious", "p\n");
    const std::string tree = dir / "tree";
    ASSERT_EQ(0, mkdir(tree.c_str(), 0755));
    ASSERT_EQ(0, mkdir((tree + "/a").c_str(), 0755));
    ASSERT_EQ(0, mkdir((tree + "/a/b").c_str(), 0500));  // read-only directories go too
    WriteFile(tree + "/a/f", "x");
    ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/a/dirlink").c_str()));
    ASSERT_EQ(0, symlink((outside + "/precious").c_str(), (tree + "/filelink").c_str()));
    ASSERT_EQ(0, mkfifo((tree + "/fifo").c_str(), 0600));

    EXPECT_EQ(0, VLIBCFileRemoveTree(AT_FDCWD, tree.c_str()));
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ("p\n", ReadFile(outside + "/precious"));

    // A link in place of the tree is removed as a link.
    ASSERT_EQ(0, symlink(outside.c_str(), tree.c_str()));
    EXPECT_EQ(0, VLIBCFileRemoveTree(AT_FDCWD, tree.c_str()));
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ("p\n", ReadFile(outside + "/precious"));

    EXPECT_EQ(0, VLIBCFileRemoveTree(AT_FDCWD, (dir / "missing").c_str()));
}

// Every guard releases without touching errno or the last-error record,
// even when the release itself fails.
TEST(Guards, ReleaseKeepsErrnoAndLastError) {
    ScratchDir dir;
    const std::string tmp = dir / "tmp";
    std::vector<std::function<void()>> releases = {
        [] { VLIBCFdGuard g(1000); },  // close fails with EBADF
        [] { VLIBCFileGuard g(fopen("/dev/null", "re")); },
        [] { VLIBCHeapGuard g(malloc(16)); },
        [] { VLIBCSzListGuard g(VLIBCSzListAlloc(64)); },
        [] { VLIBCSzHashGuard g(VLIBCSzHashAlloc(64)); },
        [] {
            // Two edits with hashes and one removal (null hash): all freed
            // (the sanitizer run reports a leak otherwise).
            VLIBCSectionEdits g;
            g.p = static_cast<VLIBC_SECTION_EDIT *>(calloc(3, sizeof(VLIBC_SECTION_EDIT)));
            g.p[0].pHash = VLIBCSzHashAlloc(64);
            g.p[1].pHash = VLIBCSzHashAlloc(64);
            g.n = 3;
        },
        [] {
            // Hashes, a null entry and one taken away: the rest freed.
            VLIBCSzHashArray g;
            (void)g.alloc(3, 64);
            VLIBCSzHashFree(g.take(1));
        },
        [&] {
            VLIBCTempFileGuard g;
            g.arm(AT_FDCWD, (dir / "missing").c_str());  // unlink fails with ENOENT
        },
        [] {
            pid_t pid = fork();
            if (0 == pid) {
                pause();
                _exit(0);
            }
            VLIBCChildGuard g(pid);
        },
        [] {
            // An unmount that fails and sets both itself.
            VLIBCMountGuard g(
                [](const char *) {
                    errno = EBUSY;
                    VLIBCErrSetEx(0x2200, "mount", 6);
                    return -1;
                },
                "/tmpRoot");
        },
        [] {
            // A release call that fails and sets both itself.
            VLIBCCallGuard g([]() {
                errno = EPERM;
                VLIBCErrSetEx(0x2100, "lock", 5);
                return -1;
            });
        },
    };
    for (size_t i = 0; i < releases.size(); ++i) {
        VLIBCErrSetEx(0x4400, "unit", 77);
        errno = EIO;
        releases[i]();
        EXPECT_EQ(EIO, errno) << "guard " << i;
        EXPECT_EQ(0x4400, VLIBCErrGet()) << "guard " << i;
        EXPECT_STREQ("unit", VLIBCErrGetFile()) << "guard " << i;
        EXPECT_EQ(77, VLIBCErrGetLine()) << "guard " << i;
    }
}

// The hash array holds what alloc made, hands entries over and starts
// afresh on a second alloc.
TEST(Guards, SzHashArrayAllocTakeReset) {
    VLIBCSzHashArray g;
    ASSERT_TRUE(g.alloc(4, 64));
    ASSERT_EQ(4, g.n);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(nullptr, g.p[i]) << i;
        EXPECT_EQ(0, g.p[i]->nRecords) << i;
    }
    VLIBCSzHashGuard taken(g.take(2));
    EXPECT_NE(nullptr, taken.p);
    EXPECT_EQ(nullptr, g.p[2]);
    EXPECT_EQ(nullptr, g.take(2));
    // Null entries only.
    ASSERT_TRUE(g.alloc(2, 0));
    EXPECT_EQ(2, g.n);
    EXPECT_EQ(nullptr, g.p[0]);
    EXPECT_EQ(nullptr, g.p[1]);
    EXPECT_FALSE(g.alloc(-1, 64));
    EXPECT_EQ(nullptr, g.p);
    EXPECT_EQ(0, g.n);
    ASSERT_TRUE(g.alloc(0, 64));
    EXPECT_NE(nullptr, g.p);
    g.reset();
    EXPECT_EQ(nullptr, g.p);
}

// The mount guard unmounts its mount point once, unless released.
TEST(Guards, MountGuardUnmountsUnlessReleased) {
    static std::vector<std::string> unmounted;
    unmounted.clear();
    auto umount = [](const char *path) {
        unmounted.emplace_back(path);
        return 0;
    };
    { VLIBCMountGuard g(umount, "/tmpRoot"); }
    {
        VLIBCMountGuard g(umount, "/mnt");
        g.release();
    }
    { VLIBCMountGuard g(nullptr, "/none"); }
    EXPECT_EQ(std::vector<std::string>{"/tmpRoot"}, unmounted);
}

TEST(Guards, TempFileAndChild) {
    ScratchDir dir;
    const std::string a = dir / "a", b = dir / "b";
    WriteFile(a, "a");
    WriteFile(b, "b");
    {
        VLIBCTempFileGuard ga, gb;
        ga.arm(AT_FDCWD, a.c_str());
        gb.arm(AT_FDCWD, b.c_str());
        gb.commit();
    }
    EXPECT_FALSE(Exists(a)) << "unlinked unless committed";
    EXPECT_TRUE(Exists(b));

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (0 == pid) {
        for (;;)
            pause();
    }
    { VLIBCChildGuard g(pid); }
    errno = 0;
    EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG)) << "killed and reaped";
    EXPECT_EQ(ECHILD, errno);

    pid = fork();
    ASSERT_GE(pid, 0);
    if (0 == pid) _exit(7);
    {
        VLIBCChildGuard g(pid);
        EXPECT_EQ(pid, g.release());
    }
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0)) << "a released child is the caller's";
    EXPECT_EQ(7, WEXITSTATUS(status));
}

// The release call of a hold (the boot lock) is made exactly once: by the
// guard when the scope is left, or by call(), which passes its result on;
// a released guard makes none.
TEST(Guards, CallGuard) {
    static int calls;
    static int result;
    int (*release)(void) = [] {
        ++calls;
        return result;
    };
    struct Case {
        const char *what;
        int mode;  // 0: leave the scope, 1: call() then leave, 2: release()
        int result;
        int callRet;
        int calls;
    } cases[] = {
        {"scope left", 0, -1, 0, 1},
        {"called", 1, 0, 0, 1},
        {"called, failing", 1, -1, -1, 1},
        {"released", 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        calls = 0;
        result = c.result;
        int ret = 0;
        {
            VLIBCCallGuard g(release);
            if (1 == c.mode) ret = g.call();
            if (2 == c.mode) g.release();
            if (0 != c.mode) {
                EXPECT_EQ(0, g.call()) << c.what << ": no second call";
            }
        }
        EXPECT_EQ(c.callRet, ret) << c.what;
        EXPECT_EQ(c.calls, calls) << c.what;
    }
    { VLIBCCallGuard none; }
}

}  // namespace
