/*
 * Checks the process helpers: running programs with or without waiting, with a time limit,
 * double-forking, reading process status and pid files, testing kernel modules, searching the
 * process list and quoting words for the shell. Most cases start real children and inspect them
 * from outside through /proc. Code that alters limits, closes standard streams, installs fork
 * filters or changes mount namespaces runs inside a throwaway child (vtest::InChild), which
 * reports back one string that is compared with an expected string. LeakCheck holds a descriptor
 * count from before a call, which is compared with vtest::CountFds afterwards.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/mount.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "lines_exec_util.h"
#include "vlibc_error.h"
#include "vlibc_exec.h"
#include "vlibc_file.h"
#include "vlibc_shell.h"

using vtest::LeakCheck;
using vtest::ReadFile;
using vtest::ScratchDir;
using vtest::WriteFile;

namespace {

// Polls up to 200 times at 10 ms, about two seconds, for the process to vanish or become a zombie;
// an empty read means its /proc entry is gone.
bool ProcessGone(pid_t pid) {
    // A child reparented to an init that does not reap shows as a zombie.
    for (int i = 0; i < 200; ++i) {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
        std::string s = ReadFile(path);
        size_t close = s.rfind(')');
        // The state letter sits two bytes after the last ')' because the name in parentheses may
        // itself hold ')' or spaces; for "123 (sh) Z 1 ...", close + 2 is the 'Z'.
        if (s.empty() || (close != std::string::npos && close + 2 < s.size() && 'Z' == s[close + 2])) return true;
        usleep(10000);
    }
    return false;
}

// What a child may see besides its standard streams: descriptors this
// process was given without close-on-exec by whoever started it, as ls
// sorts them.
std::string InheritableFds() {
    // Descriptors 0-2 are always listed, since the child's standard streams exist either way;
    // flags >= 0 drops names whose descriptor is no longer open when checked. Sorting is by
    // string, so "10" comes before "3", the same order used for the child's listing below.
    std::vector<std::string> names = {"0", "1", "2"};
    for (const std::string &n : vtest::ListDir("/proc/self/fd")) {
        int fd = atoi(n.c_str());
        int flags = fcntl(fd, F_GETFD);
        if (fd > 2 && flags >= 0 && 0 == (flags & FD_CLOEXEC)) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    std::string s;
    for (const std::string &n : names)
        s += n + "\n";
    return s;
}

TEST(Exec, ExitStatusTable) {
    VTEST_REQUIRE_FORK();
    struct Case {
        const char *prog, *a1, *a2;
        int ret;
        int32_t code;
    } cases[] = {
        {"/bin/sh", "-c", "exit 3", 3, 0},
        {"/bin/true", nullptr, "ignored after the first null", 0, 0},
        {"/bin/false", nullptr, nullptr, 1, 0},
        {"/no/such/program", nullptr, nullptr, 255, 0},
        {"/bin/sh", "-c", "kill -9 $$", -1, VLIBC_ERR_CHILD},
        {nullptr, nullptr, nullptr, -1, VLIBC_ERR_CHILD},
    };
    for (const Case &c : cases) {
        LeakCheck leaks;
        VLIBCErrSet(0);
        // Clearing the record first makes a row that expects 0 prove the call set nothing. A
        // missing program gives 255 with no error, death by signal or a null program gives -1 with
        // VLIBC_ERR_CHILD, and the /bin/true row shows arguments after the first null are not
        // passed.
        EXPECT_EQ(c.ret, VLIBCExec(c.prog, c.a1, c.a2)) << (c.prog ? c.prog : "(null)") << " " << (c.a2 ? c.a2 : "");
        EXPECT_EQ(c.code, VLIBCErrGet());
        leaks.Verify(c.prog ? c.prog : "(null)");
    }
}

TEST(Exec, FourArgumentsReachTheProgram) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string out = dir / "out";
    const std::string script = "printf '%s|' \"$0\" \"$1\" \"$2\" > " + out;
    // sh -c takes the word after the script as $0, so "x y" and "'z'" must arrive unsplit and with
    // their quotes kept, and the empty $2 gives the trailing "||".
    EXPECT_EQ(0, VLIBCExec("/bin/sh", "-c", script.c_str(), "x y", "'z'"));
    EXPECT_EQ("x y|'z'||", ReadFile(out));
}

// The pid of a child of any thread of this process running comm, or 0.
pid_t FindChild(const char *comm) {
    // Each thread's children file is scanned because the child is started from another thread and
    // is listed under that thread's task entry. Polls up to 500 times at 10 ms; the children file
    // is space-separated pids, and comm ends with a newline, hence the appended "\n".
    for (int i = 0; i < 500; ++i) {
        for (const std::string &tid : vtest::ListDir("/proc/self/task")) {
            std::string kids = ReadFile("/proc/self/task/" + tid + "/children");
            for (size_t p = 0; p < kids.size();) {
                pid_t pid = atoi(kids.c_str() + p);
                if (pid > 0 && ReadFile("/proc/" + std::to_string(pid) + "/comm") == std::string(comm) + "\n")
                    return pid;
                size_t sp = kids.find(' ', p);
                if (sp == std::string::npos) break;
                p = sp + 1;
            }
        }
        usleep(10000);
    }
    return 0;
}

std::string Link(const std::string &path) {
    char buf[512];
    // readlink does not terminate its buffer, so its returned length bounds the copy; a failure
    // gives an empty string.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// The child sees only PATH, "/" as its directory, its own session, standard
// streams on /dev/null and no other descriptor of ours (a named lock held
// by the caller included), while the caller keeps its lock. The running
// child is inspected from outside through /proc.
TEST(Exec, ChildEnvironment) {
    VTEST_REQUIRE_FORK();
    // Set just before the call so that the child's environment, checked to hold PATH alone, proves
    // it was not passed on.
    setenv("VEXO_SECRET", "leak", 1);
    // The caller holds this lock before the call; it must not reach the child and must still be
    // held afterwards.
    ASSERT_EQ(0, VLIBCFileLock(VLIBC_LOCK_VEXOINFO | VLIBC_LOCK_EX_NB, 1));
    std::string expectedFds = InheritableFds();
    int ret = -2;
    // VLIBCExec blocks until the child exits, so it runs on its own thread while this one inspects
    // the live child; ret is read only after the join.
    std::thread runner([&] { ret = VLIBCExec("/bin/sleep", "1"); });
    pid_t pid = FindChild("sleep");
    std::string env, cwd, stat, fds, streams;
    if (pid > 0) {
        const std::string proc = "/proc/" + std::to_string(pid);
        // comm changes early in exec, the new environment appears a moment later
        for (int i = 0; i < 100 && env.empty(); ++i, usleep(5000))
            env = ReadFile(proc + "/environ");
        cwd = Link(proc + "/cwd");
        stat = ReadFile(proc + "/stat");
        // The runner's close-on-exec report pipe goes a moment after the new
        // environment appears; a descriptor that leaked stays.
        for (int i = 0; i < 100 && (fds.empty() || fds != expectedFds); ++i, usleep(5000)) {
            // Retrying until the listing matches, for up to about half a second, lets a
            // short-lived descriptor go while one that stays still shows as a difference.
            std::vector<std::string> names = vtest::ListDir(proc + "/fd");
            std::sort(names.begin(), names.end());
            fds.clear();
            for (const std::string &n : names)
                fds += n + "\n";
        }
        for (int fd = 0; fd < 3; ++fd)
            streams += Link(proc + "/fd/" + std::to_string(fd)) + " ";
    }
    // Joined before any assertion, so an early return from an ASSERT never destroys a joinable
    // std::thread, which would end the process.
    runner.join();
    unsetenv("VEXO_SECRET");
    ASSERT_GT(pid, 0) << "child not found";
    EXPECT_EQ(0, ret);
    // /proc/pid/environ is NUL-separated with a trailing NUL, so an environment of PATH alone
    // reads as "PATH=value\0".
    EXPECT_EQ(std::string("PATH=") + getenv("PATH") + std::string(1, '\0'), env);
    EXPECT_EQ("/", cwd);
    int sid = -1;
    // After ')' come state, ppid, pgrp and session; the scan skips three fields and reads the
    // session id, which equals the pid only for a session leader.
    ASSERT_EQ(1, sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %*d %*d %d", &sid)) << stat;
    EXPECT_EQ(pid, sid) << "not a session leader";
    EXPECT_EQ("/dev/null /dev/null /dev/null ", streams);
    EXPECT_EQ(expectedFds, fds) << "descriptors leaked into the child";

    // The lock is still ours: nobody else can take it.
    int fd = open("/tmp/lock/lock_vexoinfo", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock through a separate open of the same file conflicts with the caller's lock, so -1 shows
    // the lock outlived the child.
    EXPECT_EQ(-1, flock(fd, LOCK_EX | LOCK_NB));
    close(fd);
    EXPECT_EQ(0, VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO));
}

TEST(Exec, WaitsEvenWhenChildrenAreIgnored) {
    VTEST_REQUIRE_FORK();
    struct sigaction ign = {}, old;
    ign.sa_handler = SIG_IGN;
    // With SIGCHLD ignored, or with SA_NOCLDWAIT set, the kernel reaps children itself and a plain
    // wait loses the status; every variant must still return its exit code and leave the
    // disposition as it found it.
    ASSERT_EQ(0, sigaction(SIGCHLD, &ign, &old));
    EXPECT_EQ(3, VLIBCExec("/bin/sh", "-c", "exit 3"));
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 4"), nullptr};
    // The last argument 1 asks VLIBCExecv to wait and return the status; with 0, as further down,
    // the child is left to the caller.
    EXPECT_EQ(4, VLIBCExecv("/bin/sh", argv, 1));
    EXPECT_EQ(5, VLIBCTimedExecWithEnv(5, "/bin/sh", "-c", "exit 5", nullptr));
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(SIG_IGN, now.sa_handler) << "disposition not restored";

    struct sigaction nocldwait = {};
    nocldwait.sa_handler = SIG_DFL;
    nocldwait.sa_flags = SA_NOCLDWAIT;
    ASSERT_EQ(0, sigaction(SIGCHLD, &nocldwait, nullptr));
    EXPECT_EQ(3, VLIBCExec("/bin/sh", "-c", "exit 3"));
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT) << "flag not restored";
    // Puts back the runner's own SIGCHLD setting.
    sigaction(SIGCHLD, &old, nullptr);
}

// A fork that fails leaves nothing behind.
TEST(Exec, ForkFailure) {
    VTEST_REQUIRE_FORK();
    // Runs in a throwaway child because the filter FailForks installs makes every later fork fail
    // with EAGAIN and would otherwise stay on the runner. Every entry point must return -1, the
    // exec calls with VLIBC_ERR_CHILD, with the descriptor count unchanged.
    std::string out = vtest::InChild([](int fd) {
        LeakCheck leaks;
        if (!vtest::FailForks(EAGAIN)) {
            vtest::Report(fd, "no seccomp");
            return;
        }
        std::string r;
        VLIBCErrSet(0);
        int ret = VLIBCExec("/bin/true");
        r += std::to_string(ret) + "/" + std::to_string(VLIBCErrGet()) + " ";
        char *argv[] = {const_cast<char *>("true"), nullptr};
        r += std::to_string(VLIBCExecv("/bin/true", argv, 1)) + " ";
        r += std::to_string(VLIBCExecv("/bin/true", argv, 0)) + " ";
        r += std::to_string(VLIBCProcFork()) + " ";
        r += std::to_string(VLIBCProcForkNoWaitChild()) + " ";
        VLIBCErrSet(0);
        ret = VLIBCTimedExecWithEnv(1, "/bin/true", nullptr);
        r += std::to_string(ret) + "/" + std::to_string(VLIBCErrGet()) + " ";
        r += (leaks.fds == vtest::CountFds()) ? "nofdleak" : "fdleak";
        vtest::Report(fd, r);
    });
    if ("no seccomp" == out) GTEST_SKIP() << "seccomp filters unavailable here (qemu-user?)";
    EXPECT_EQ(
        "-1/" + std::to_string(VLIBC_ERR_CHILD) + " -1 -1 -1 -1 -1/" + std::to_string(VLIBC_ERR_CHILD) + " nofdleak",
        out);
}

TEST(Execv, Table) {
    VTEST_REQUIRE_FORK();
    struct Case {
        const char *prog;
        std::vector<const char *> argv;
        int ret;
    } cases[] = {
        {"/bin/sh", {"sh", "-c", "exit 7"}, 7},
        {"/bin/sh", {"sh", "-c", "exit 255"}, 255},
        {"/no/such/program", {"x"}, -1},  // not an exit status it never produced
        {"/bin/sh", {"sh", "-c", "kill -TERM $$"}, -1},
    };
    for (const Case &c : cases) {
        LeakCheck leaks;
        std::vector<char *> argv;
        for (const char *a : c.argv)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        // Unlike VLIBCExec, a missing program gives -1 here rather than an exit code, and so does
        // death by SIGTERM.
        EXPECT_EQ(c.ret, VLIBCExecv(c.prog, argv.data(), 1)) << c.prog << " " << c.argv.back();
        leaks.Verify(c.prog);
    }
    EXPECT_EQ(-1, VLIBCExecv(nullptr, nullptr, 1));

    // Without standard streams a missing program is still told from an exit.
    std::string out = vtest::InChild([](int fd) {
        // With 0-2 closed, any descriptor opened during the call takes one of those lowest free
        // numbers.
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        char *argv[] = {const_cast<char *>("x"), nullptr};
        vtest::Report(fd, std::to_string(VLIBCExecv("/no/such/program", argv, 1)));
    });
    EXPECT_EQ("-1", out);
}

TEST(Execv, NoWaitLeavesTheChildToTheCaller) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string out = dir / "out";
    const std::string script = "echo \"$FOO\" > " + out + "; exit 9";
    setenv("FOO", "inherited", 1);
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(script.c_str()), nullptr};
    int fds = vtest::CountFds();
    // With waiting off the call returns 0 at once, the caller's environment (FOO) passes through,
    // and the test reaps the child itself to read exit code 9.
    EXPECT_EQ(0, VLIBCExecv("/bin/sh", argv, 0));
    unsetenv("FOO");
    EXPECT_EQ(fds, vtest::CountFds());
    int status = 0;
    pid_t pid = wait(&status);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(9, WEXITSTATUS(status));
    EXPECT_EQ("inherited\n", ReadFile(out));
}

TEST(ProcFork, ChildStreamsOnDevNull) {
    VTEST_REQUIRE_FORK();
    int pfd[2];
    ASSERT_EQ(0, pipe2(pfd, O_CLOEXEC));
    // VLIBCProcFork returns 0 in the child like fork; the child reports its 0-2 link targets
    // through the pipe and leaves with _exit.
    int pid = VLIBCProcFork();
    ASSERT_GE(pid, 0);
    if (0 == pid) {
        std::string r;
        for (int fd = 0; fd < 3; ++fd) {
            char link[64], target[256] = "";
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            if (n > 0) target[n] = '\0';
            r += std::string(target) + " ";
        }
        vtest::Report(pfd[1], r);
        _exit(0);
    }
    // The parent closes its write end so read gets end-of-file if the child writes nothing.
    close(pfd[1]);
    char buf[256] = "";
    ssize_t n = read(pfd[0], buf, sizeof buf - 1);
    close(pfd[0]);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_GT(n, 0);
    EXPECT_STREQ("/dev/null /dev/null /dev/null ", buf);
}

// The caller waits for its own intermediate child only, so an unrelated
// child's status stays for its owner; the grandchild ends up with another
// parent.
TEST(ProcForkNoWaitChild, DetachesAndLeavesOtherChildrenAlone) {
    VTEST_REQUIRE_FORK();
    pid_t other = fork();
    // Exits at once so its status is pending during the double fork; had the library reaped it,
    // the waitpid below would fail.
    if (0 == other) _exit(42);
    usleep(100000);  // the unrelated child has ended before the double fork
    int pfd[2];
    ASSERT_EQ(0, pipe2(pfd, O_CLOEXEC));
    // VLIBCProcForkNoWaitChild returns 0 in the grandchild and 1 in the caller. The grandchild's
    // parent is no longer this process, since its intermediate parent has exited.
    int r = VLIBCProcForkNoWaitChild();
    if (0 == r) {
        vtest::Report(pfd[1], std::to_string(getppid()));
        _exit(0);
    }
    ASSERT_EQ(1, r);
    close(pfd[1]);
    char buf[64] = "";
    ssize_t n = read(pfd[0], buf, sizeof buf - 1);
    close(pfd[0]);
    ASSERT_GT(n, 0);
    EXPECT_NE(getpid(), atoi(buf));
    int status = 0;
    ASSERT_EQ(other, waitpid(other, &status, 0)) << "the unrelated child was reaped by the double fork";
    EXPECT_EQ(42, WEXITSTATUS(status));
    // No children remain: the intermediate one was reaped by the library, the unrelated one by the
    // waitpid above.
    EXPECT_EQ(0, vtest::CountChildren());
}

TEST(TimedExec, ResultTable) {
    VTEST_REQUIRE_FORK();
    struct Case {
        std::vector<const char *> args;
        int ret;
        int32_t code;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 7"}, 7, 0},
        {{"/bin/true"}, 0, 0},
        {{"/no/such/program"}, 255, 0},
        {{"/bin/sh", "-c", "kill -9 $$"}, -1, VLIBC_ERR_CHILD},
    };
    for (const Case &c : cases) {
        LeakCheck leaks;
        VLIBCErrSet(0);
        const char *a1 = c.args.size() > 1 ? c.args[1] : nullptr;
        const char *a2 = c.args.size() > 2 ? c.args[2] : nullptr;
        // The argument list ends at the first nullptr, so a null a1 or a2 ends it early. The
        // results match VLIBCExec: 255 without error for a missing program, -1 with
        // VLIBC_ERR_CHILD for death by signal.
        EXPECT_EQ(c.ret, VLIBCTimedExecWithEnv(10, c.args[0], a1, a2, nullptr)) << c.args.back();
        EXPECT_EQ(c.code, VLIBCErrGet()) << c.args.back();
        leaks.Verify(c.args.back());
    }
}

TEST(TimedExec, BadArguments) {
    VTEST_REQUIRE_FORK();
    struct Case {
        uint32_t secs;
        const char *prog;
    } cases[] = {{0, "/bin/true"}, {1, nullptr}, {1, ""}};
    for (const Case &c : cases) {
        LeakCheck leaks;
        VLIBCErrSet(0);
        // Zero seconds, a null program and an empty program are each rejected with
        // VLIBC_ERR_BAD_ARGUMENT.
        EXPECT_EQ(-1, VLIBCTimedExecWithEnv(c.secs, c.prog, nullptr));
        EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
        leaks.Verify("bad argument");
    }
}

TEST(TimedExec, TimeOutKillsTheChildAndItsSession) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string out = dir / "pids";
    // The script backgrounds a long sleep, records its own pid and the sleep's, then waits, so it
    // outlives the one-second limit.
    const std::string script = "sleep 30 & echo \"$$ $!\" > " + out + "; wait";
    LeakCheck leaks;
    struct sigaction mine = {}, old;
    // A no-op handler differs from SIG_DFL, so the restore check compares the exact function
    // pointer.
    mine.sa_handler = [](int) {};
    mine.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &mine, &old);
    VLIBCErrSet(0);
    auto t0 = std::chrono::steady_clock::now();
    // A time-out returns 0, not -1, and is reported only through VLIBC_ERR_TIMEOUT; the elapsed
    // time must be near the one-second limit.
    EXPECT_EQ(0, VLIBCTimedExecWithEnv(1, "/bin/sh", "-c", script.c_str(), nullptr));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(VLIBC_ERR_TIMEOUT, VLIBCErrGet());
    EXPECT_GE(secs, 0.9);
    EXPECT_LT(secs, 5.0);
    leaks.Verify("time-out");
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(mine.sa_handler, now.sa_handler) << "handler not restored";
    EXPECT_EQ(SA_NOCLDSTOP, now.sa_flags & SA_NOCLDSTOP);
    sigaction(SIGCHLD, &old, nullptr);

    int shPid = 0, sleepPid = 0;
    ASSERT_EQ(2, sscanf(ReadFile(out).c_str(), "%d %d", &shPid, &sleepPid));
    // Both pids must be gone, so the kill reached the shell's own child and not only the shell.
    EXPECT_TRUE(ProcessGone(shPid));
    EXPECT_TRUE(ProcessGone(sleepPid)) << "the program's own child survived";
}

// Signals for other children or other reasons do not end the wait early.
TEST(TimedExec, OtherChildrenDoNotConfuseTheWait) {
    VTEST_REQUIRE_FORK();
    pid_t other = fork();
    // This child ends after 200 ms and raises SIGCHLD during the timed wait; the call must keep
    // waiting about a second for its own child and return 6, leaving this one for the waitpid
    // below.
    if (0 == other) {
        usleep(200000);
        _exit(0);
    }
    EXPECT_EQ(6, VLIBCTimedExecWithEnv(5, "/bin/sh", "-c", "sleep 1; exit 6", nullptr));
    int status = 0;
    EXPECT_EQ(other, waitpid(other, &status, 0));
}

TEST(TimedExec, AtMostThirtyArguments) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string out = dir / "n";
    const std::string script = "echo $# > " + out;
    const char *a = "a";
    // argv: sh -c script $0 and 26 more = 30 arguments used; the rest dropped.
    EXPECT_EQ(0, VLIBCTimedExecWithEnv(5, "/bin/sh", "-c", script.c_str(), "zero", a, a, a, a, a, a, a, a, a, a, a, a,
                                       a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, "dropped", "dropped", nullptr));
    // Thirty arguments follow the program: -c, the script, "zero" and 27 copies of "a". The shell
    // takes "zero" as $0, so $# counts the 27, and neither "dropped" reaches it.
    EXPECT_EQ("27\n", ReadFile(out));
}

// Without room for the self-pipe the call fails cleanly.
TEST(TimedExec, SelfPipeFailure) {
    VTEST_REQUIRE_FORK();
    // Runs in a child because it lowers RLIMIT_NOFILE to 256 and fills the descriptor table.
    std::string out = vtest::InChild([](int fd) {
        struct rlimit rl = {256, 256};
        setrlimit(RLIMIT_NOFILE, &rl);
        std::vector<int> filler;
        for (int f; (f = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(f);
        close(filler.back());  // one free slot: not enough for a pipe
        filler.pop_back();
        LeakCheck leaks;
        VLIBCErrSet(0);
        // The result must be -1 with VLIBC_ERR_CHILD, SIGCHLD back at SIG_DFL and no descriptor
        // left behind.
        int r = VLIBCTimedExecWithEnv(1, "/bin/true", nullptr);
        int32_t code = VLIBCErrGet();
        struct sigaction now;
        sigaction(SIGCHLD, nullptr, &now);
        // Counted before the filler is closed, since closing it changes the count.
        bool noLeak = (leaks.fds == vtest::CountFds());
        for (int f : filler)
            close(f);
        vtest::Report(fd, std::to_string(r) + " " + std::to_string(code) + " " +
                              (SIG_DFL == now.sa_handler ? "restored" : "changed") + " " +
                              (noLeak ? "nofdleak" : "fdleak"));
    });
    EXPECT_EQ("-1 " + std::to_string(VLIBC_ERR_CHILD) + " restored nofdleak", out);
}

TEST(ProcGetByPid, ReadsTheStatusFile) {
    VTEST_REQUIRE_FORK();
    VLIBC_PROC_INFO *info = nullptr;
    ASSERT_EQ(0, VLIBCProcGetByPid(getpid(), &info));
    ASSERT_NE(nullptr, info);
    std::string comm = ReadFile("/proc/self/comm");
    comm.resize(comm.find('\n'));
    // szName is compared with at most 15 characters of comm; the caller reads its own status while
    // running, so state is 'R'.
    EXPECT_EQ(comm.substr(0, 15), info->szName);
    EXPECT_EQ(getpid(), info->pid);
    EXPECT_EQ(getppid(), info->ppid);
    EXPECT_EQ('R', info->state);
    EXPECT_EQ(static_cast<int32_t>(getuid()), info->uid);
    EXPECT_EQ(static_cast<int32_t>(geteuid()), info->euid);
    EXPECT_EQ(static_cast<int32_t>(getgid()), info->gid);
    EXPECT_EQ(static_cast<int32_t>(getegid()), info->egid);
    VLIBCProcInfoFree(info);

    pid_t child = fork();
    if (0 == child) {
        pause();
        _exit(0);
    }
    info = nullptr;
    // The child is blocked in pause, so its record exists and names this process as parent.
    ASSERT_EQ(0, VLIBCProcGetByPid(child, &info));
    EXPECT_EQ(getpid(), info->ppid);
    VLIBCProcInfoFree(info);
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);

    info = nullptr;
    VLIBCErrSet(0);
    // Once reaped, the child's status file is gone: the call reports VLIBC_ERR_OPEN and leaves
    // info null. Pid 0 and a null out pointer are argument errors.
    EXPECT_EQ(-1, VLIBCProcGetByPid(child, &info));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    EXPECT_EQ(nullptr, info);
    EXPECT_EQ(-1, VLIBCProcGetByPid(0, &info));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCProcGetByPid(1, nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    VLIBCProcInfoFree(nullptr);
}

TEST(PidFile, Table) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string pidFile = dir / "x.pid";
    // The file holds the pid in decimal followed by a newline.
    ASSERT_EQ(0, VLIBCProcPidFileWrite(pidFile.c_str()));
    EXPECT_EQ(std::to_string(getpid()) + "\n", ReadFile(pidFile));
    EXPECT_EQ(getpid(), VLIBCProcPidFileRead(pidFile.c_str()));
    EXPECT_EQ(1, VLIBCProcAliveByPidFile(pidFile.c_str()));
    EXPECT_EQ(0, VLIBCProcSignalByPidFile(pidFile.c_str(), 0));
    EXPECT_EQ(-1, VLIBCProcPidFileWrite((dir / "no/dir.pid").c_str()));
    EXPECT_EQ(-1, VLIBCProcPidFileWrite(nullptr));

    struct Case {
        const char *content;  // null: no file
        int read;
        int32_t signalCode;
    } cases[] = {
        {"text\n", 0, VLIBC_ERR_OPEN},
        {"", 0, VLIBC_ERR_OPEN},
        {"0\n", 0, VLIBC_ERR_OPEN},
        // Not a pid: never a negative number (a process group to signal,
        // or -1 read as "no file").
        {"-5\n", 0, VLIBC_ERR_OPEN},
        {"4294967295\n", 0, VLIBC_ERR_OPEN},
        {"2147483648\n", 0, VLIBC_ERR_OPEN},
        {nullptr, -1, VLIBC_ERR_OPEN},
    };
    // Content that is not a pid in int range reads as 0 (2147483648 is one past INT_MAX), a
    // missing file as -1; every row fails to signal with VLIBC_ERR_OPEN and none counts as alive.
    for (const Case &c : cases) {
        const std::string f = dir / "case.pid";
        unlink(f.c_str());
        if (c.content) {
            ASSERT_TRUE(WriteFile(f, c.content));
        }
        EXPECT_EQ(c.read, VLIBCProcPidFileRead(f.c_str())) << (c.content ? c.content : "(none)");
        VLIBCErrSet(0);
        EXPECT_EQ(-1, VLIBCProcSignalByPidFile(f.c_str(), 0));
        EXPECT_EQ(c.signalCode, VLIBCErrGet());
        EXPECT_EQ(0, VLIBCProcAliveByPidFile(f.c_str()));
    }
    EXPECT_EQ(-1, VLIBCProcPidFileRead(nullptr));
    VLIBCErrSet(0);
    // A negative signal number and a null path are argument errors.
    EXPECT_EQ(-1, VLIBCProcSignalByPidFile(pidFile.c_str(), -1));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCProcSignalByPidFile(nullptr, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());

    // A pid that is gone: kill fails.
    pid_t child = fork();
    // A reaped child's pid reads fine but kill fails, giving VLIBC_ERR_SYSTEM. IsPidAlive is 1 for
    // this process and pid 1, and 0 for 0 and -1, which kill would take as groups.
    if (0 == child) _exit(0);
    int status;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WriteFile(pidFile, std::to_string(child) + "\n"));
    EXPECT_EQ(0, VLIBCProcAliveByPidFile(pidFile.c_str()));
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCProcSignalByPidFile(pidFile.c_str(), 0));
    EXPECT_EQ(VLIBC_ERR_SYSTEM, VLIBCErrGet());
    EXPECT_EQ(0, VLIBCProcIsPidAlive(child));
    EXPECT_EQ(1, VLIBCProcIsPidAlive(getpid()));
    EXPECT_EQ(1, VLIBCProcIsPidAlive(1));
    EXPECT_EQ(0, VLIBCProcIsPidAlive(0));
    EXPECT_EQ(0, VLIBCProcIsPidAlive(-1));
}

TEST(ModuleIsLoad, Table) {
    std::string loaded, fileInside;
    // Picks a non-empty /sys/module entry as a loaded module, preferring one with a uevent file so
    // a path to a file inside it can be checked for VLIBC_ERR_WRONG_KIND; checks whose pick stays
    // empty are skipped.
    for (const std::string &m : vtest::ListDir("/sys/module")) {
        if (vtest::ListDir("/sys/module/" + m).empty()) continue;
        loaded = m;
        struct stat st;
        if (0 == stat(("/sys/module/" + m + "/uevent").c_str(), &st)) fileInside = m + "/uevent";
        if (!fileInside.empty()) break;
    }
    VLIBCErrSet(0);
    // An unknown module is a plain 0, not an error.
    EXPECT_EQ(0, VLIBCProcModuleIsLoad("no_such_module_vexo"));
    EXPECT_EQ(0, VLIBCErrGet());
    if (!loaded.empty()) {
        EXPECT_EQ(1, VLIBCProcModuleIsLoad(loaded.c_str())) << loaded;
    }
    if (!fileInside.empty()) {
        EXPECT_EQ(-1, VLIBCProcModuleIsLoad(fileInside.c_str()));
        EXPECT_EQ(VLIBC_ERR_WRONG_KIND, VLIBCErrGet());
    }
    EXPECT_EQ(-1, VLIBCProcModuleIsLoad(""));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCProcModuleIsLoad(nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// The appliance's ps is busybox's: in a private mount namespace busybox's
// ps, given the options the library passes, stands in for /bin/ps. The
// machine's own ps (procps) is checked too.
class ProcessList : public ::testing::Test {
protected:
    void SetUp() override {
        // Root is needed for unshare and mount; the static binary keeps working inside the new
        // mount namespace.
        if (0 != geteuid()) GTEST_SKIP() << "needs root for a private mount namespace";
        if (0 != access("/bin/busybox", X_OK)) GTEST_SKIP() << "needs busybox-static";
    }
    // Runs fn in a child whose /bin/ps is the stand-in.
    std::string WithApplianceps(const std::function<std::string()> &fn, bool busybox = true) {
        // Without the swap, fn runs in a child that uses the machine's own /bin/ps.
        if (!busybox) return vtest::InChild([&](int fd) { vtest::Report(fd, fn()); });
        return vtest::InChild([&](int fd) {
            const std::string fake = dir_ / "ps";
            // The script execs the other ps with the same arguments. Making / recursively private
            // keeps the bind mount over /bin/ps inside this child's namespace; any failure is
            // reported as "setup failed", which callers turn into a skip.
            if (!WriteFile(fake, "#!/bin/sh\nexec /bin/busybox ps \"$@\"\n") || 0 != chmod(fake.c_str(), 0755) ||
                0 != unshare(CLONE_NEWNS) || 0 != mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
                0 != mount(fake.c_str(), "/bin/ps", nullptr, MS_BIND, nullptr)) {
                vtest::Report(fd, std::string("setup failed: ") + strerror(errno));
                return;
            }
            vtest::Report(fd, fn());
        });
    }
    // Scratch directory for this fixture instance, holding the ps script and test files.
    ScratchDir dir_;
};

TEST_F(ProcessList, FindsProcessesAndSkipsTheSearch) {
    VTEST_REQUIRE_FORK();
    pid_t sleeper = fork();
    if (0 == sleeper) {
        // The unusual argument makes "sleep 31.4159" match only this process.
        execl("/bin/sleep", "sleep", "31.4159", nullptr);
        _exit(127);
    }
    // Gives the child time to exec so ps shows the new command line.
    usleep(100000);
    for (bool busybox : {true, false}) {
        std::string out = WithApplianceps(
            [&] {
                int pids[4] = {0, 0, 0, 0};
                int n = VLIBCPs("sleep 31.4159", pids, 4);
                std::string r = std::to_string(n) + " " + std::to_string(pids[0]);
                r += " " + std::to_string(VLIBCPs("sleep 31.4159", nullptr, 0));
                r += " " + std::to_string(VLIBCPs("no_such_process_vexo", pids, 4));
                r += " " + std::to_string(VLIBCProcIsProcAlive("sleep 31.4159"));
                r += " " + std::to_string(VLIBCProcIsProcAlive("no_such_process_vexo"));
                r += " " + std::to_string(VLIBCProcNameIsAlive("sleep 31.4159"));
                r += " " + std::to_string(VLIBCProcNameIsAlive("no_such_process_vexo"));
                // A caller that ignores SIGCHLD still gets the pipeline's answer.
                struct sigaction ign = {};
                ign.sa_handler = SIG_IGN;
                sigaction(SIGCHLD, &ign, nullptr);
                r += " " + std::to_string(VLIBCProcNameIsAlive("sleep 31.4159"));
                // A caller without standard streams: the scratch file gets one of
                // the numbers 0-2 and must still receive the list.
                close(STDIN_FILENO);
                close(STDOUT_FILENO);
                close(STDERR_FILENO);
                r += " " + std::to_string(VLIBCPs("sleep 31.4159", pids, 4));
                return r;
            },
            busybox);
        if (0 == out.rfind("setup failed", 0)) {
            kill(sleeper, SIGKILL);
            waitpid(sleeper, nullptr, 0);
            GTEST_SKIP() << out;
        }
        // Expected in order: one match with the sleeper's pid, one with no buffer, none for the
        // unknown name, then 1/0 from each alive check, 1 with SIGCHLD ignored and 1 with streams
        // closed.
        EXPECT_EQ("1 " + std::to_string(sleeper) + " 1 0 1 0 1 0 1 1", out) << (busybox ? "busybox ps" : "procps ps");
    }
    kill(sleeper, SIGKILL);
    int status;
    waitpid(sleeper, &status, 0);
    for (const std::string &name : vtest::ListDir("/tmp")) {
        // find returns 0 only for a prefix match, so any /tmp entry starting with "tempVLIBCPs"
        // fails.
        EXPECT_NE(0u, name.find("tempVLIBCPs")) << "scratch file left: " << name;
    }
}

TEST_F(ProcessList, PatternsCannotRunCommands) {
    VTEST_REQUIRE_FORK();
    const std::string marker = dir_ / "pwned";
    const std::string patterns[] = {
        "x'; touch " + marker + "; '",
        "x$(touch " + marker + ")",
        "x`touch " + marker + "`",
        "x\"; touch " + marker + "; \"",
        "x\ntouch " + marker,
        "x' | touch " + marker + " | '",
        "-f" + marker,
    };
    // Each pattern tries to leave the quoting through a quote, command substitution, backticks, a
    // newline or a pipe, or to pass as a ps option. Both alive checks must report 0 and the marker
    // must never appear.
    for (const std::string &p : patterns) {
        std::string out = WithApplianceps([&] {
            int pids[2];
            return std::to_string(VLIBCPs(p.c_str(), pids, 2)) + " " + std::to_string(VLIBCProcNameIsAlive(p.c_str())) +
                   " " + std::to_string(VLIBCProcIsProcAlive(p.c_str()));
        });
        if (0 == out.rfind("setup failed", 0)) GTEST_SKIP() << out;
        EXPECT_NE(std::string::npos, out.find(" 0 0")) << p << " -> " << out;
        EXPECT_NE(0, access(marker.c_str(), F_OK)) << "pattern ran a command: " << p;
        unlink(marker.c_str());
    }
}

// A link planted where a predictable scratch name would be cannot redirect
// the output.
TEST_F(ProcessList, PlantedLinkIsNotFollowed) {
    // In the child, a symlink named /tmp/tempVLIBCPs plus that child's pid points at a file
    // outside; the search must still succeed and the file must keep its content.
    VTEST_REQUIRE_FORK();
    const std::string victim = dir_ / "victim";
    ASSERT_TRUE(WriteFile(victim, "keep\n"));
    std::string out = WithApplianceps([&] {
        std::string link = "/tmp/tempVLIBCPs" + std::to_string(getpid());
        if (0 != symlink(victim.c_str(), link.c_str())) return std::string("symlink failed");
        int pids[2];
        int n = VLIBCPs("sleep", pids, 2);
        unlink(link.c_str());
        return std::string(n >= 0 ? "ok" : "failed");
    });
    if (0 == out.rfind("setup failed", 0)) GTEST_SKIP() << out;
    EXPECT_EQ("ok", out);
    EXPECT_EQ("keep\n", ReadFile(victim));
}

TEST(ShellQuote, Table) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"abc", "'abc'"}, {"", "''"}, {"it's", "'it'\\''s'"}, {"''", "''\\'''\\'''"}, {"a b;c", "'a b;c'"},
    };
    // The word is wrapped in single quotes and each ' becomes '\''; the return is the length
    // without the terminator, so "it's" gives 'it'\''s' of length 9.
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_EQ(static_cast<int>(strlen(c.out)), VLIBCShellQuote(c.in, buf, sizeof buf));
        EXPECT_STREQ(c.out, buf);
    }
    char small[6] = "zzzzz";
    VLIBCErrSet(0);
    // "abcd" needs 6 characters plus a NUL; with 6 bytes the call fails and leaves an empty
    // string, not partial output.
    EXPECT_EQ(-1, VLIBCShellQuote("abcd", small, sizeof small));  // needs 7 bytes
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    EXPECT_STREQ("", small);
    char exact[7];
    // Seven bytes fit exactly.
    EXPECT_EQ(6, VLIBCShellQuote("abcd", exact, sizeof exact));
    EXPECT_EQ(-1, VLIBCShellQuote(nullptr, exact, sizeof exact));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// What the shell makes of a quoted word is exactly the original text, and
// nothing in it runs.
TEST(ShellQuote, ShellReadsBackTheSameText) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string marker = dir / "ran";
    const std::string texts[] = {
        "plain",
        "with space",
        "it's",
        "a;touch " + marker,
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "line\nbreak",
        "\"dq\" \\ back",
        "$HOME ${x} * ? [a] ~",
        "-n",
    };
    // Each text is quoted, printed by sh through printf '%s' and read back; it must match byte for
    // byte, newline and backslash included, and the marker must not be created.
    for (const std::string &t : texts) {
        char quoted[512];
        ASSERT_GT(VLIBCShellQuote(t.c_str(), quoted, sizeof quoted), 0);
        const std::string out = dir / "out";
        std::string cmd = std::string("printf '%s' ") + quoted + " > " + out;
        EXPECT_EQ(0, VLIBCExec("/bin/sh", "-c", cmd.c_str())) << t;
        EXPECT_EQ(t, ReadFile(out)) << t;
        EXPECT_NE(0, access(marker.c_str(), F_OK)) << t;
    }
}

}  // namespace
