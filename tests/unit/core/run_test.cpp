// The one child runner (VLIBCSpawn, VLIBCChildWait, VLIBCRun) and the
// command builder that gives its vector and logged text.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <syslog.h>
#include <set>
#include <string>
#include <vector>

#include "lines_exec_util.h"
#include "vlibc_error.h"
#include "vlibc_exec.h"
#include "vlibi_proc.h"

using vtest::LeakCheck;
using vtest::ReadFile;
using vtest::ScratchDir;

namespace {

// Runs argv (argv[0] the program) with fdOut; result and ending.
std::pair<int, VLIBC_CHILD_END> RunArgs(const std::vector<const char *> &args, int fdOut = -1) {
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    VLIBC_SPAWN spawn = {.szProg = argv[0], .argv = argv.data(), .fdOut = fdOut};
    VLIBC_CHILD_END end = VLIBC_CHILD_RUNNING;
    int ret = VLIBCRun(&spawn, &end);
    return {ret, end};
}

TEST(Run, EndingTable) {
    VTEST_REQUIRE_FORK();
    struct Case {
        std::vector<const char *> argv;
        int ret;
        VLIBC_CHILD_END end;
    } cases[] = {
        {{"/bin/true"}, 0, VLIBC_CHILD_EXITED},
        {{"/bin/sh", "-c", "exit 3"}, 3, VLIBC_CHILD_EXITED},
        {{"/bin/sh", "-c", "exit 255"}, 255, VLIBC_CHILD_EXITED},
        // A program that ran and said "not found" is its own business ...
        {{"/bin/sh", "-c", "exit 127"}, 127, VLIBC_CHILD_EXITED},
        // ... one that never ran is not an exit status at all.
        {{"/no/such/program"}, -1, VLIBC_CHILD_NOT_EXECUTED},
        {{"/dev/null"}, -1, VLIBC_CHILD_NOT_EXECUTED},
        {{"/bin/sh", "-c", "kill -KILL $$"}, -1, VLIBC_CHILD_KILLED},
        {{"/bin/sh", "-c", "kill -TERM $$"}, -1, VLIBC_CHILD_KILLED},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.argv[0]) + " " + c.argv.back();
        LeakCheck leaks;
        auto r = RunArgs(c.argv);
        EXPECT_EQ(c.ret, r.first) << what;
        EXPECT_EQ(c.end, r.second) << what;
        leaks.Verify(what);
    }
}

TEST(Run, BadArguments) {
    VTEST_REQUIRE_FORK();
    LeakCheck leaks;
    const char *argv[] = {nullptr};
    VLIBC_SPAWN noProg = {.szProg = nullptr, .argv = argv};
    VLIBC_SPAWN emptyArgv = {.szProg = "/bin/true", .argv = argv};
    VLIBC_SPAWN noArgv = {.szProg = "/bin/true", .argv = nullptr};
    for (const VLIBC_SPAWN *p : {&noProg, &emptyArgv, &noArgv}) {
        VLIBC_CHILD_END end = VLIBC_CHILD_RUNNING;
        EXPECT_EQ(-1, VLIBCRun(p, &end));
        EXPECT_EQ(VLIBC_CHILD_NOT_STARTED, end);
    }
    EXPECT_EQ(-1, VLIBCRun(nullptr));
    EXPECT_EQ(-1, VLIBCRunArgv(nullptr, -1));
    VLIBC_CHILD idle;
    EXPECT_EQ(-1, VLIBCChildWait(&idle)) << "nothing was started";
    leaks.Verify("bad arguments");
}

// Output to a descriptor the caller owns, even when that descriptor is one
// of the standard ones the child rearranges; the child's other streams are
// on "/dev/null" and its working directory is the one handed over.
TEST(Run, OutputAndDirectoryDescriptors) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string out = dir / "out";
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fdOut, 0);
    int fdDir = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdDir, 0);
    const char *argv[] = {"/bin/sh", "-c", "pwd; readlink /proc/self/fd/0 /proc/self/fd/2; echo err >&2", nullptr};
    VLIBC_SPAWN spawn = {.szProg = argv[0], .argv = argv, .fdOut = fdOut, .fdDir = fdDir};
    LeakCheck leaks;
    EXPECT_EQ(0, VLIBCRun(&spawn));
    leaks.Verify("descriptors");
    close(fdOut);
    close(fdDir);
    EXPECT_EQ(dir.path + "\n/dev/null\n/dev/null\n", ReadFile(out));

    // Standard input from a descriptor too.
    ASSERT_TRUE(vtest::WriteFile(dir / "in", "from the input\n"));
    int fdIn = open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    fdOut = open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fdIn, 0);
    ASSERT_GE(fdOut, 0);
    const char *cat[] = {"cat", nullptr};
    VLIBC_SPAWN catSpawn = {.szProg = "/bin/cat", .argv = cat, .fdIn = fdIn, .fdOut = fdOut};
    EXPECT_EQ(0, VLIBCRun(&catSpawn));
    close(fdIn);
    close(fdOut);
    EXPECT_EQ("from the input\n", ReadFile(out));

    // The caller's standard output closed and the file landing on 1 or 0.
    std::string got = vtest::InChild([&](int fd) {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        int o = open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);  // lands on 0
        const char *echo[] = {"/bin/echo", "on zero", nullptr};
        int r = VLIBCRunArgv(echo, o);
        vtest::Report(fd, std::to_string(o) + " " + std::to_string(r));
    });
    EXPECT_EQ("0 0", got);
    EXPECT_EQ("on zero\n", ReadFile(out));
}

// Nothing of the caller's reaches the child but its standard streams and
// what the caller itself left open across exec: every descriptor the
// runner makes is close-on-exec.
TEST(Run, ChildSeesNoOtherDescriptor) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string out = dir / "fds";
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fdOut, 0);
    std::set<std::string> expected = {"/dev/null", out};
    for (const std::string &n : vtest::ListDir("/proc/self/fd")) {
        int fd = atoi(n.c_str());
        int flags = fcntl(fd, F_GETFD);
        char target[512] = "";
        ssize_t len = readlink(("/proc/self/fd/" + n).c_str(), target, sizeof target - 1);
        if (fd > 2 && flags >= 0 && 0 == (flags & FD_CLOEXEC) && len > 0) expected.insert(std::string(target, len));
    }
    const char *argv[] = {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink $f; done; exit 0", nullptr};
    EXPECT_EQ(0, VLIBCRunArgv(argv, fdOut));
    close(fdOut);
    std::set<std::string> seen;
    std::string listed = ReadFile(out);
    for (size_t p = 0, e; (e = listed.find('\n', p)) != std::string::npos; p = e + 1)
        seen.insert(listed.substr(p, e - p));
    EXPECT_EQ(expected, seen) << listed;
}

// An ignored SIGCHLD (or SA_NOCLDWAIT) would let the kernel reap the child
// before its status is read; the runner lifts it while it waits and puts
// the caller's disposition back.
TEST(Run, SigchldIgnoredByTheCaller) {
    VTEST_REQUIRE_FORK();
    struct sigaction old;
    sigaction(SIGCHLD, nullptr, &old);
    struct Disposition {
        void (*handler)(int);
        int flags;
    } dispositions[] = {{SIG_IGN, 0}, {SIG_DFL, SA_NOCLDWAIT}, {SIG_IGN, SA_NOCLDWAIT}};
    for (const Disposition &d : dispositions) {
        struct sigaction act = {};
        act.sa_handler = d.handler;
        act.sa_flags = d.flags;
        ASSERT_EQ(0, sigaction(SIGCHLD, &act, nullptr));
        EXPECT_EQ(3, RunArgs({"/bin/sh", "-c", "exit 3"}).first);
        EXPECT_EQ(VLIBC_CHILD_KILLED, RunArgs({"/bin/sh", "-c", "kill -KILL $$"}).second);
        // The split form too: the disposition stays lifted until the wait.
        const char *argv[] = {"/bin/sh", "-c", "sleep 0.2; exit 4", nullptr};
        VLIBC_SPAWN spawn = {.szProg = argv[0], .argv = argv};
        {
            VLIBC_CHILD child;
            ASSERT_EQ(0, VLIBCSpawn(&spawn, &child));
            EXPECT_EQ(4, VLIBCChildWait(&child));
        }
        struct sigaction now;
        sigaction(SIGCHLD, nullptr, &now);
        EXPECT_EQ(d.handler, now.sa_handler) << "handler not restored";
        EXPECT_EQ(d.flags & SA_NOCLDWAIT, now.sa_flags & SA_NOCLDWAIT) << "flag not restored";
    }
    sigaction(SIGCHLD, &old, nullptr);
}

// A child that is never waited for (the caller's path left early) is killed
// and reaped when its record goes, and the disposition comes back.
TEST(Run, ChildNotWaitedForIsKilledAndReaped) {
    VTEST_REQUIRE_FORK();
    struct sigaction ign = {}, old;
    ign.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ign, &old);
    LeakCheck leaks;
    pid_t pid = -1;
    {
        const char *argv[] = {"/bin/sleep", "30", nullptr};
        VLIBC_SPAWN spawn = {.szProg = argv[0], .argv = argv};
        VLIBC_CHILD child;
        ASSERT_EQ(0, VLIBCSpawn(&spawn, &child));
        EXPECT_EQ(VLIBC_CHILD_RUNNING, child.end);
        pid = child.proc.pid;
        EXPECT_GT(pid, 0);
    }
    EXPECT_NE(0, kill(pid, 0)) << "the child outlived its record";
    leaks.Verify("abandoned child");
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(SIG_IGN, now.sa_handler);
    sigaction(SIGCHLD, &old, nullptr);
}

TEST(Run, TimeLimit) {
    VTEST_REQUIRE_FORK();
    LeakCheck leaks;
    const char *slow[] = {"/bin/sleep", "30", nullptr};
    VLIBC_SPAWN spawn = {.szProg = slow[0], .argv = slow, .flags = VLIBC_SPAWN_DETACH, .secLimit = 1};
    VLIBC_CHILD_END end = VLIBC_CHILD_RUNNING;
    EXPECT_EQ(-1, VLIBCRun(&spawn, &end));
    EXPECT_EQ(VLIBC_CHILD_TIMED_OUT, end);
    const char *quick[] = {"/bin/sh", "-c", "exit 6", nullptr};
    spawn.szProg = quick[0];
    spawn.argv = quick;
    EXPECT_EQ(6, VLIBCRun(&spawn, &end));
    EXPECT_EQ(VLIBC_CHILD_EXITED, end);
    leaks.Verify("time limit");
    EXPECT_EQ(-1, gTimedExecSelfPipe[0]) << "self-pipe left open";
    EXPECT_EQ(-1, gTimedExecSelfPipe[1]) << "self-pipe left open";
}

// A caller with work to do while its child runs polls it. Each row starts
// a child, looks at it while it runs (only looking, then waiting a little)
// and then waits for its end through the poll, which reaps it and fills the
// record as VLIBCChildWait would. A child killed meanwhile (by the row, as
// another process would) shows as killed.
TEST(ChildPoll, RunningThenEndedTable) {
    VTEST_REQUIRE_FORK();
    struct Case {
        const char *what;
        std::vector<const char *> argv;
        uint32_t secLimit;  // a time-limited child: the self-pipe is armed too
        bool killIt;        // SIGKILL from outside while it runs
        VLIBC_CHILD_END end;
        int exitOrSignal;
    } cases[] = {
        {"exits 5", {"/bin/sh", "-c", "sleep 1; exit 5"}, 0, false, VLIBC_CHILD_EXITED, 5},
        {"exits 0", {"/bin/sh", "-c", "sleep 1"}, 0, false, VLIBC_CHILD_EXITED, 0},
        {"killed", {"/bin/sleep", "30"}, 0, true, VLIBC_CHILD_KILLED, SIGKILL},
        {"time-limited, exits 2", {"/bin/sh", "-c", "sleep 1; exit 2"}, 30, false, VLIBC_CHILD_EXITED, 2},
        {"time-limited, killed", {"/bin/sleep", "30"}, 30, true, VLIBC_CHILD_KILLED, SIGKILL},
    };
    for (const Case &c : cases) {
        LeakCheck leaks;
        std::vector<const char *> argv(c.argv);
        argv.push_back(nullptr);
        VLIBC_SPAWN spawn = {.szProg = argv[0], .argv = argv.data(), .secLimit = c.secLimit};
        VLIBC_CHILD child;
        ASSERT_EQ(0, VLIBCSpawn(&spawn, &child)) << c.what;
        const pid_t pid = child.proc.pid;
        EXPECT_EQ(1, VLIBCChildPoll(&child, 0)) << c.what;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(1, VLIBCChildPoll(&child, 50)) << c.what;
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45)) << c.what << ": no wait";
        EXPECT_EQ(VLIBC_CHILD_RUNNING, child.end) << c.what;
        EXPECT_EQ(pid, child.proc.pid) << c.what;
        if (c.killIt) kill(pid, SIGKILL);
        // The wait ends with the child, long before its time is up.
        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(0, VLIBCChildPoll(&child, 60000)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << c.what;
        EXPECT_EQ(c.end, child.end) << c.what;
        if (VLIBC_CHILD_EXITED == c.end) {
            ASSERT_TRUE(WIFEXITED(child.waitStatus)) << c.what;
            EXPECT_EQ(c.exitOrSignal, WEXITSTATUS(child.waitStatus)) << c.what;
        } else {
            ASSERT_TRUE(WIFSIGNALED(child.waitStatus)) << c.what;
            EXPECT_EQ(c.exitOrSignal, WTERMSIG(child.waitStatus)) << c.what;
        }
        EXPECT_EQ(-1, child.proc.pid) << c.what << ": still held after the reap";
        EXPECT_NE(0, kill(pid, 0)) << c.what << ": not reaped";
        // Polled after its end: the same answer, nothing waited for again.
        const int status = child.waitStatus;
        EXPECT_EQ(0, VLIBCChildPoll(&child, 1000)) << c.what;
        EXPECT_EQ(c.end, child.end) << c.what;
        EXPECT_EQ(status, child.waitStatus) << c.what;
        EXPECT_EQ(-1, VLIBCChildWait(&child)) << c.what << ": waited for twice";
        EXPECT_EQ(-1, gTimedExecSelfPipe[0]) << c.what << ": self-pipe left open";
        leaks.Verify(c.what);
    }
    VLIBC_CHILD never;
    EXPECT_EQ(0, VLIBCChildPoll(&never, 10)) << "no child: nothing runs";
    EXPECT_EQ(VLIBC_CHILD_NOT_STARTED, never.end);
    errno = 0;
    EXPECT_EQ(-1, VLIBCChildPoll(nullptr, 0));
    EXPECT_EQ(EINVAL, errno);
}

// With SIGCHLD ignored by the caller the polled child still shows its exit
// status; the disposition comes back once, when the poll reaps the child,
// and not a second time when the record goes (by then the caller may have
// changed it).
TEST(ChildPoll, SigchldIgnoredByTheCaller) {
    VTEST_REQUIRE_FORK();
    struct sigaction old, ign = {}, dfl = {};
    ign.sa_handler = SIG_IGN;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &ign, &old);
    {
        const char *argv[] = {"/bin/sh", "-c", "sleep 0.5; exit 4", nullptr};
        VLIBC_SPAWN spawn = {.szProg = argv[0], .argv = argv};
        VLIBC_CHILD child;
        ASSERT_EQ(0, VLIBCSpawn(&spawn, &child));
        int polls = 0;
        while (1 == VLIBCChildPoll(&child, 20))
            ++polls;
        EXPECT_GT(polls, 0);
        EXPECT_EQ(VLIBC_CHILD_EXITED, child.end);
        EXPECT_EQ(4, WEXITSTATUS(child.waitStatus));
        struct sigaction now;
        sigaction(SIGCHLD, nullptr, &now);
        EXPECT_EQ(SIG_IGN, now.sa_handler) << "not restored at the reap";
        sigaction(SIGCHLD, &dfl, nullptr);
    }
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler) << "restored a second time";
    sigaction(SIGCHLD, &old, nullptr);
}

// A polled child given up while it runs goes with its whole session: the
// runner kills its process group, as a detached child leads one, so a
// process the child started goes too.
TEST(ChildPoll, AbandonedDetachedChildTakesItsGroup) {
    VTEST_REQUIRE_FORK();
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    pid_t grandchild = -1;
    {
        const char *argv[] = {"/bin/sh", "-c", "sleep 30 & echo $!; wait", nullptr};
        VLIBC_SPAWN spawn = {.szProg = argv[0], .argv = argv, .fdOut = fds[1], .flags = VLIBC_SPAWN_DETACH};
        VLIBC_CHILD child;
        ASSERT_EQ(0, VLIBCSpawn(&spawn, &child));
        close(fds[1]);
        char buf[32] = "";
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        ASSERT_GT(n, 0);
        grandchild = atoi(buf);
        ASSERT_GT(grandchild, 0);
        EXPECT_EQ(1, VLIBCChildPoll(&child, 20));
    }
    close(fds[0]);
    // Killed; re-parented, it may linger as a zombie until its new parent
    // reaps it, but it no longer runs.
    for (int i = 0; i < 100; ++i) {
        std::string stat = ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
        if (stat.empty() || std::string::npos != stat.find(") Z ")) {
            // Ours to reap when this process is the one orphans go to.
            waitpid(grandchild, nullptr, WNOHANG);
            return;
        }
        usleep(20 * 1000);
    }
    ADD_FAILURE() << "the child's own child outlived it";
    kill(grandchild, SIGKILL);
}

// A prepared environment reaches the child as it is, and nothing else.
TEST(Run, PreparedEnvironment) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    LeakCheck leaks;
    const std::string out = dir / "env";
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fdOut, 0);
    const char *envp[] = {"A=1", "B=two words", "C=$(x)", nullptr};
    const char *argv[] = {"env", nullptr};
    VLIBC_SPAWN spawn = {.szProg = "/usr/bin/env", .argv = argv, .fdOut = fdOut, .envp = envp};
    EXPECT_EQ(0, VLIBCRun(&spawn));
    close(fdOut);
    EXPECT_EQ("A=1\nB=two words\nC=$(x)\n", ReadFile(out));
    // An environment and "only PATH" say different things: refused.
    spawn.fdOut = -1;
    spawn.flags = VLIBC_SPAWN_ONLY_PATH;
    VLIBC_CHILD_END end = VLIBC_CHILD_RUNNING;
    errno = 0;
    EXPECT_EQ(-1, VLIBCRun(&spawn, &end));
    EXPECT_EQ(VLIBC_CHILD_NOT_STARTED, end);
    EXPECT_EQ(EINVAL, errno);
    leaks.Verify("environment");
}

// The first line of a shell pipeline's output, the buffer filled with 'x'
// beforehand so a missing terminator shows.
std::pair<int, std::string> ShellRead(const std::string &cmd, size_t cb = 64) {
    std::vector<char> buf(cb + 1, 'x');
    buf[cb] = '\0';
    int n = VLIBCRunShellRead(cmd.c_str(), buf.data(), cb);
    return {n, std::string(buf.data())};
}

// Syslog lines of the calling (child) process, copied to stderr, which goes
// into a file read back by LoggedText.
void CaptureLog(const std::string &file) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    openlog("t", LOG_PERROR, LOG_USER);
}

TEST(RunShellRead, FirstLineTable) {
    VTEST_REQUIRE_FORK();
    struct Case {
        std::string cmd;
        size_t cb;
        int ret;
        std::string text;
    } cases[] = {
        {"echo first; echo second", 64, 6, "first\n"},
        {"printf 'no newline'", 64, 10, "no newline"},
        {"true", 64, 0, ""},
        // The status is not the answer; the text is.
        {"echo said; exit 3", 64, 5, "said\n"},
        {"kill -KILL $$", 64, 0, ""},
        {"echo yes | /bin/grep -e y | /bin/grep -v grep", 64, 4, "yes\n"},
        // Input is "/dev/null", standard error is not read.
        {"echo to-stderr >&2; read x; echo \"[$x]\"", 64, 3, "[]\n"},
        // Longer than the buffer: cut at cb - 1, terminated.
        {"printf '%05000d\\n' 7", 16, 15, std::string(15, '0')},
        {"echo abcdefg", 8, 7, "abcdefg"},
        {"echo abcdef", 8, 7, "abcdef\n"},
        {"echo x", 1, 0, ""},
        // Far more than is read and thrown away, and output that never ends:
        // the writer meets a closed pipe, the call returns.
        {"seq 1 300000", 64, 2, "1\n"},
        {"printf '%0200000d\\n' 0", 8, 7, "0000000"},
        {"yes", 64, 2, "y\n"},
    };
    for (const Case &c : cases) {
        LeakCheck leaks;
        auto r = ShellRead(c.cmd, c.cb);
        EXPECT_EQ(c.ret, r.first) << c.cmd;
        EXPECT_EQ(c.text, r.second) << c.cmd;
        leaks.Verify(c.cmd);
    }
}

// A program the shell leaves in the background keeps the pipe open; the
// call returns once the shell has ended, with what the shell printed, while
// that program still runs.
TEST(RunShellRead, BackgroundProgramIsNotWaitedFor) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string pidFile = dir / "bg.pid";
    struct Case {
        const char *tail;
        std::string text;
    } cases[] = {{"echo line", "line\n"}, {"printf partial", "partial"}, {"", ""}};
    for (const Case &c : cases) {
        const std::string cmd = "/bin/sleep 30 & echo $! > '" + pidFile + "'; " + c.tail;
        int fds = vtest::CountFds();
        auto r = ShellRead(cmd);
        EXPECT_EQ(static_cast<int>(c.text.size()), r.first) << cmd;
        EXPECT_EQ(c.text, r.second) << cmd;
        EXPECT_EQ(fds, vtest::CountFds()) << cmd;
        pid_t bg = atoi(ReadFile(pidFile).c_str());
        ASSERT_GT(bg, 0) << cmd;
        EXPECT_EQ(0, kill(bg, 0)) << "returned only after the background program ended: " << cmd;
        kill(bg, SIGKILL);
    }
}

// An ignored SIGCHLD must neither lose the shell to the kernel's reaping
// nor make the end of a shell with a background program go unseen; the
// caller's disposition comes back.
TEST(RunShellRead, SigchldIgnoredByTheCaller) {
    VTEST_REQUIRE_FORK();
    struct sigaction old;
    sigaction(SIGCHLD, nullptr, &old);
    for (int flags : {0, SA_NOCLDWAIT}) {
        struct sigaction act = {};
        act.sa_handler = SIG_IGN;
        act.sa_flags = flags;
        ASSERT_EQ(0, sigaction(SIGCHLD, &act, nullptr));
        LeakCheck leaks;
        EXPECT_EQ(std::make_pair(3, std::string("on\n")), ShellRead("echo on; exit 4"));
        EXPECT_EQ(std::make_pair(3, std::string("bg\n")), ShellRead("/bin/sleep 0.3 & echo bg"));
        leaks.Verify("ignored SIGCHLD");
        struct sigaction now;
        sigaction(SIGCHLD, nullptr, &now);
        EXPECT_EQ(SIG_IGN, now.sa_handler) << "handler not restored";
        EXPECT_EQ(flags, now.sa_flags & SA_NOCLDWAIT) << "flag not restored";
    }
    sigaction(SIGCHLD, &old, nullptr);
}

// No shell: the call fails with errno and logs it; the process-name test
// then answers 0 and says why. Nothing is left open.
TEST(RunShellRead, CannotStart) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string log = dir / "log";
    std::string out = vtest::InChild([&](int fd) {
        CaptureLog(log);
        LeakCheck leaks;
        if (!vtest::FailForks(EAGAIN)) {
            vtest::Report(fd, "no seccomp");
            return;
        }
        char buf[16];
        errno = 0;
        int n = VLIBCRunShellRead("echo x", buf, sizeof buf);
        std::string r = std::to_string(n) + " " + std::to_string(errno) + " [" + buf + "] ";
        r += std::to_string(VLIBCProcNameIsAlive("init")) + " ";
        r += (leaks.fds == vtest::CountFds()) ? "nofdleak" : "fdleak";
        vtest::Report(fd, r);
    });
    if ("no seccomp" == out) GTEST_SKIP() << "seccomp filters unavailable here (qemu-user?)";
    EXPECT_EQ("-1 " + std::to_string(EAGAIN) + " [] 0 nofdleak", out);
    EXPECT_NE(std::string::npos,
              ReadFile(log).find(" cannot start [/bin/ps -A -o pid=,args= | /bin/grep -e 'init' | /bin/grep -v grep], "
                                 "errno=" +
                                 std::string(strerror(EAGAIN)) + "\n"))
        << ReadFile(log);

    // No descriptor left for the pipe.
    out = vtest::InChild([&](int fd) {
        const rlim_t open = static_cast<rlim_t>(vtest::CountFds());
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = open;
        setrlimit(RLIMIT_NOFILE, &lim);
        char buf[16] = "";
        errno = 0;
        int n = VLIBCRunShellRead("echo x", buf, sizeof buf);
        vtest::Report(fd, std::to_string(n) + " " + std::to_string(errno));
    });
    EXPECT_EQ("-1 " + std::to_string(EMFILE), out);
}

TEST(RunShellRead, BadArguments) {
    char buf[8] = "keep";
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCRunShellRead(nullptr, buf, sizeof buf));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_STREQ("keep", buf);
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCRunShellRead("echo x", nullptr, 8));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCRunShellRead("echo x", buf, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_STREQ("keep", buf);
}

// A caller without standard streams: the pipe takes descriptors 0 and 1.
TEST(RunShellRead, CallerWithoutStandardStreams) {
    VTEST_REQUIRE_FORK();
    std::string out = vtest::InChild([](int fd) {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        char buf[16] = "";
        int n = VLIBCRunShellRead("echo here", buf, sizeof buf);
        vtest::Report(fd, std::to_string(n) + " " + buf);
    });
    EXPECT_EQ("5 here\n", out);
}

// The formats below come from tables; the builder checks them itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
int Format(VLIBC_CMD *pCmd, const char *fmt, const std::vector<const char *> &v) {
    switch (v.size()) {
        case 0:
            return VLIBCCmdFormat(pCmd, fmt);
        case 1:
            return VLIBCCmdFormat(pCmd, fmt, v[0]);
        case 2:
            return VLIBCCmdFormat(pCmd, fmt, v[0], v[1]);
        case 4:
            return VLIBCCmdFormat(pCmd, fmt, v[0], v[1], v[2], v[3]);
        default:
            return -2;
    }
}
#pragma GCC diagnostic pop

TEST(CmdFormat, VectorAndTextTable) {
    struct Case {
        const char *fmt;
        std::vector<const char *> values;
        const char *text;
        std::vector<std::string> argv;
    } cases[] = {
        {"/bin/rm -rf %s", {"/vol 1/a'b;$(x)"}, "/bin/rm -rf /vol 1/a'b;$(x)", {"/bin/rm", "-rf", "/vol 1/a'b;$(x)"}},
        {"/bin/dd if=\"%s\" of=\"%s/%s/mtd_%s\" bs=16384",
         {"/dev/mtd1", "/pkg dir", "b@ckup", "rd.gz"},
         "/bin/dd if=\"/dev/mtd1\" of=\"/pkg dir/b@ckup/mtd_rd.gz\" bs=16384",
         {"/bin/dd", "if=/dev/mtd1", "of=/pkg dir/b@ckup/mtd_rd.gz", "bs=16384"}},
        {"cp -f %s %s",
         {"/tmp/bootmnt/zImage", "/volume1/vexob@ckup"},
         "cp -f /tmp/bootmnt/zImage /volume1/vexob@ckup",
         {"cp", "-f", "/tmp/bootmnt/zImage", "/volume1/vexob@ckup"}},
        {"/bin/cp -f \"%s\" \"%s\"", {"", "x"}, "/bin/cp -f \"\" \"x\"", {"/bin/cp", "-f", "", "x"}},
        {"/bin/cp '%s'  %s.saved", {"a\"b", "c"}, "/bin/cp 'a\"b'  c.saved", {"/bin/cp", "a\"b", "c.saved"}},
        {"/bin/echo 100%%", {}, "/bin/echo 100%", {"/bin/echo", "100%"}},
    };
    for (const Case &c : cases) {
        VLIBC_CMD cmd;
        ASSERT_EQ(0, Format(&cmd, c.fmt, c.values)) << c.fmt;
        EXPECT_STREQ(c.text, cmd.szText) << c.fmt;
        ASSERT_EQ(static_cast<int>(c.argv.size()), cmd.argc) << c.fmt;
        for (size_t i = 0; i < c.argv.size(); ++i)
            EXPECT_EQ(c.argv[i], cmd.argv[i]) << c.fmt << " word " << i;
        EXPECT_EQ(nullptr, cmd.argv[cmd.argc]);
    }
}

// What only a shell can do is refused, not handed to the program as text.
TEST(CmdFormat, Refusals) {
    struct Case {
        const char *fmt;
        int err;
    } cases[] = {
        {"/bin/mkdir -p %s > /dev/null 2>&1", EINVAL},
        {"/bin/grep -i %s | wc", EINVAL},
        {"/bin/rm -f a; /bin/mkdir b %s", EINVAL},
        {"/bin/echo $HOME %s", EINVAL},
        {"/bin/echo \"`id`\" %s", EINVAL},
        {"/bin/echo \"%s", EINVAL},
        {"/bin/echo %d", EINVAL},
        {"   ", EINVAL},
        {"/bin/rm *%s", EINVAL},
    };
    for (const Case &c : cases) {
        VLIBC_CMD cmd;
        errno = 0;
        EXPECT_EQ(-1, Format(&cmd, c.fmt, {"x"})) << c.fmt;
        EXPECT_EQ(c.err, errno) << c.fmt;
        EXPECT_EQ(0, cmd.argc);
        EXPECT_STREQ("", cmd.szText);
    }
    VLIBC_CMD cmd;
    EXPECT_EQ(-1, Format(&cmd, nullptr, {}));
    EXPECT_EQ(-1, Format(&cmd, "/bin/rm %s", {nullptr}));
    std::string big(VLIBC_CMD_TEXT_SIZE, 'a');
    errno = 0;
    EXPECT_EQ(-1, VLIBCCmdFormat(&cmd, "/bin/echo %s", big.c_str()));
    EXPECT_EQ(E2BIG, errno);
    std::string many = "/bin/echo";
    for (uint32_t i = 0; i < VLIBC_CMD_MAX_WORDS; ++i)
        many += " w";
    errno = 0;
    EXPECT_EQ(-1, Format(&cmd, many.c_str(), {}));
    EXPECT_EQ(E2BIG, errno);
    many.resize(many.size() - 2);
    EXPECT_EQ(0, Format(&cmd, many.c_str(), {}));
    EXPECT_EQ(static_cast<int>(VLIBC_CMD_MAX_WORDS), cmd.argc);
}

// The built vector runs as the words say: a value with blanks, quotes and
// shell syntax reaches the program as one argument and runs nothing.
TEST(CmdFormat, RunsWhatTheTextShows) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string odd = dir / "a b'c\";$(touch pwned)";
    ASSERT_TRUE(vtest::WriteFile(odd, "x"));
    VLIBC_CMD cmd;
    ASSERT_EQ(0, VLIBCCmdFormat(&cmd, "/bin/cp -f \"%s\" \"%s\"", odd.c_str(), (dir / "copy").c_str()));
    EXPECT_EQ(0, VLIBCRunArgv(cmd.argv, -1)) << cmd.szText;
    EXPECT_EQ("x", ReadFile(dir / "copy"));
    EXPECT_EQ("", ReadFile(dir / "pwned"));
}

}  // namespace
