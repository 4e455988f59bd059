// Readers of the system settings files and the get_key_value tool. The
// settings files live at fixed system paths, so every case runs in a child
// chrooted into a small appliance root on a private tmpfs: "/etc",
// "/etc.defaults", "/tmp", "/bin/sh" and "/bin/get_key_value" are its own,
// "/usr" and "/dev/null" are the host's.
#include <limits.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kv_test_util.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

namespace {

// Looks for the tool beside the test binary's directory. It returns "" when /proc/self/exe cannot
// be read; access() then fails on that path and the tests skip. The zeroed buffer and the size - 1
// keep the link text terminated.
std::string ToolPath() {
    char self[PATH_MAX] = {0};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "";
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tools/get_key_value/get_key_value";
}

// A bind mount needs an existing target, so an empty file is written at the target first.
bool BindFile(const std::string &from, const std::string &to) {
    kvtest::WriteFile(to, "");
    return 0 == mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr);
}

// In the calling child: builds the appliance root and enters it.
bool EnterApplianceRoot(const std::string &tool, bool withTool = true) {
    // Any failing step returns false, which InRoot reports as exit status 77 and the tests turn
    // into a skip.
    if (!kvtest::PrivateTmpfs({"/tmp"})) return false;
    const std::string r = "/tmp/root";
    // The empty entry makes /tmp/root itself first. mkdir fails if a directory is already there.
    for (const char *d : {"", "/usr", "/bin", "/dev", "/etc", "/etc.defaults", "/tmp", "/proc"}) {
        if (0 != mkdir((r + d).c_str(), 0755)) return false;
    }
    // The mode given to mkdir is filtered by the umask. chmod sets the world-writable, sticky mode
    // of a real /tmp exactly.
    chmod((r + "/tmp").c_str(), 01777);
    if (0 != mount("/usr", (r + "/usr").c_str(), nullptr, MS_BIND | MS_REC, nullptr)) return false;
    // Sanitizer runtimes of the programs started inside read /proc.
    if (0 != mount("proc", (r + "/proc").c_str(), "proc", 0, nullptr)) return false;
    // The links are relative, so inside the chroot they resolve to the host's /usr bound above.
    if (0 != symlink("usr/lib", (r + "/lib").c_str()) || 0 != symlink("usr/lib64", (r + "/lib64").c_str())) {
        return false;
    }
    // The pipe reader starts its command through /bin/sh, so dash is bound there.
    if (!BindFile("/usr/bin/dash", r + "/bin/sh")) return false;
    // The runner gives its children "/dev/null" as their other streams.
    if (!BindFile("/dev/null", r + "/dev/null")) return false;
    // withTool false leaves /bin/get_key_value absent, for the case where the tool is missing.
    if (withTool && !BindFile(tool, r + "/bin/get_key_value")) return false;
    // chdir after chroot puts the working directory inside the new root.
    return 0 == chroot(r.c_str()) && 0 == chdir("/");
}

// Skips rather than fails when the machine cannot build the root: not root, no fork, tool not
// built or not runnable, or no dash.
class Conf : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kvtest::IsRoot()) GTEST_SKIP() << "chroot and private mounts need root";
        KV_REQUIRE_FORK();
        tool_ = ToolPath();
        if (0 != access(tool_.c_str(), X_OK)) GTEST_SKIP() << "get_key_value is not built at " << tool_;
        if (!kvtest::CanRun(tool_, 2)) GTEST_SKIP() << "cannot start " << tool_ << " (foreign build without binfmt?)";
        if (0 != access("/usr/bin/dash", X_OK)) GTEST_SKIP() << "no /usr/bin/dash for the shell pipe";
    }
    // The body runs in a child, so the chroot, mounts and rlimits never touch the test process.
    // Status 77 means the root could not be built.
    int InRoot(const std::function<int()> &body, bool withTool = true) {
        const std::string tool = tool_;
        return kvtest::RunInChild([&] {
            if (!EnterApplianceRoot(tool, withTool)) return 77;
            return body();
        });
    }
    std::string tool_;
};

#define EXPECT_IN_ROOT(...)                                               \
    do {                                                                  \
        int rc_ = InRoot(__VA_ARGS__);                                    \
        if (77 == rc_) GTEST_SKIP() << "cannot build the appliance root"; \
        EXPECT_EQ(0, rc_);                                                \
    } while (0)

// "YES" and "Yes" are meant to count as yes. "no", "yess" and "yesss" are not, as DefaultsReaders
// checks.
const char kDefaults[] =
    "maxdisks=\"12\"\n"
    "supportraid=\"YES\"\n"
    "supportraidgroup=\"no\"\n"
    "usbcopy=\"Yes\"\n"
    "four=\"yess\"\n"
    "five=\"yesss\"\n";

// The first answers are kept for the life of the process, so rewriting the file in the same child
// leaves them unchanged.
TEST_F(Conf, SupportRaidAnswersAreCachedPerProcess) {
    EXPECT_IN_ROOT([] {
        kvtest::WriteFile("/etc.defaults/vexoinfo.conf", kDefaults);
        EXPECT_EQ(1, VLIBCConfSupportRaid());
        EXPECT_EQ(0, VLIBCConfSupportRaidGroup());
        kvtest::WriteFile("/etc.defaults/vexoinfo.conf", "supportraid=no\nsupportraidgroup=yes\n");
        EXPECT_EQ(1, VLIBCConfSupportRaid());
        EXPECT_EQ(0, VLIBCConfSupportRaidGroup());
        return 0;
    });
    // A fresh process asks again.
    EXPECT_IN_ROOT([] {
        // Only a new process sees the file again. Here unquoted "no" reads as 0, and "yes please"
        // still counts as yes for the raid-group reader.
        kvtest::WriteFile("/etc.defaults/vexoinfo.conf", "supportraid=no\nsupportraidgroup=yes please\n");
        EXPECT_EQ(0, VLIBCConfSupportRaid());
        EXPECT_EQ(1, VLIBCConfSupportRaidGroup());
        return 0;
    });
}

// In the calling child: syslog lines copied to stderr, which goes to file.
void CaptureLog(const char *file) {
    // LOG_PERROR makes syslog also print each message to stderr. stderr is pointed at the file so
    // the test can read the message back. The dup2'd descriptor does not inherit O_CLOEXEC.
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    openlog("t", LOG_PERROR, LOG_USER);
}

// The expected message prefix; the test appends the strerror text of the failing errno.
const char kRaidFailed[] =
    " Failed to popen cmd = '/bin/get_key_value /etc.defaults/vexoinfo.conf supportraid', errno=";

TEST_F(Conf, SupportRaidWithoutPipeOrTool) {
    EXPECT_IN_ROOT([] {
        kvtest::WriteFile("/etc.defaults/vexoinfo.conf", kDefaults);
        CaptureLog("/tmp/log");
        // No descriptors left for the pipe: the answer is 0, and stays 0.
        struct rlimit saved, tight = {3, 3};
        getrlimit(RLIMIT_NOFILE, &saved);
        tight.rlim_max = saved.rlim_max;
        setrlimit(RLIMIT_NOFILE, &tight);
        EXPECT_EQ(0, VLIBCConfSupportRaid());
        setrlimit(RLIMIT_NOFILE, &saved);
        // Even with descriptors available again, the earlier failed answer of 0 is what comes
        // back.
        EXPECT_EQ(0, VLIBCConfSupportRaid());
        const std::string log = kvtest::ReadFile("/tmp/log");
        EXPECT_NE(std::string::npos, log.find(std::string(kRaidFailed) + strerror(EMFILE) + "\n")) << log;
        return 0;
    });
    // No shell to run the pipe: the same answer and message.
    EXPECT_IN_ROOT([] {
        kvtest::WriteFile("/etc.defaults/vexoinfo.conf", kDefaults);
        // The bind mount over /bin/sh must be undone before its placeholder can be unlinked. Then
        // the pipe fails with ENOENT.
        if (0 != umount("/bin/sh") || 0 != unlink("/bin/sh")) return 77;
        CaptureLog("/tmp/log");
        EXPECT_EQ(0, VLIBCConfSupportRaid());
        const std::string log = kvtest::ReadFile("/tmp/log");
        EXPECT_NE(std::string::npos, log.find(std::string(kRaidFailed) + strerror(ENOENT) + "\n")) << log;
        return 0;
    });
    // The shell is there but the tool is not, and the answer is still 0.
    EXPECT_IN_ROOT(
        [] {
            kvtest::WriteFile("/etc.defaults/vexoinfo.conf", kDefaults);
            EXPECT_EQ(0, VLIBCConfSupportRaid()) << "no /bin/get_key_value: no answer";
            return 0;
        },
        false);
}

TEST_F(Conf, DefaultsReaders) {
    EXPECT_IN_ROOT([] {
        // Before the defaults file exists, the disk count reads as 0.
        EXPECT_EQ(0, VLIBCConfMaxDisksGet()) << "file missing";
        kvtest::WriteFile("/etc.defaults/vexoinfo.conf", kDefaults);
        EXPECT_EQ(12, VLIBCConfMaxDisksGet());
        struct {
            const char *key;
            int yes;
        } cases[] = {{"supportraid", 1}, {"usbcopy", 1}, {"supportraidgroup", 0},
                     {"four", 0},        {"five", 0},    {"missing", 0}};
        for (const auto &c : cases)
            EXPECT_EQ(c.yes, VLIBCConfDefaultIsYes(c.key)) << c.key;
        // A null key is answered 0, not yes.
        EXPECT_EQ(0, VLIBCConfDefaultIsYes(nullptr));
        return 0;
    });
}

TEST_F(Conf, CopyKeyValueThroughTmp) {
    EXPECT_IN_ROOT([] {
        kvtest::WriteFile("/etc/vexoinfo.conf", "hostname=\"nas1\"\nempty=\"\"\n");
        // A link planted at the scratch name must not redirect the write.
        EXPECT_EQ(0, symlink("/etc/victim", "/tmp/hostname.tmp"));
        // The value is written unquoted to /tmp/<key>, and the scratch file is gone afterwards.
        EXPECT_EQ(0, VLIBCConfInfoCopyKeyValToTmp("hostname"));
        EXPECT_EQ("nas1", kvtest::ReadFile("/tmp/hostname"));
        EXPECT_FALSE(kvtest::Exists("/etc/victim"));
        EXPECT_FALSE(kvtest::Exists("/tmp/hostname.tmp"));

        char buf[16];
        EXPECT_EQ(0, VLIBCConfInfoGetKeyValFromTmp("hostname", buf, sizeof buf));
        EXPECT_STREQ("nas1", buf);
        char small[3];
        // A short buffer truncates the value ("na" in 3 bytes) and still returns 0.
        EXPECT_EQ(0, VLIBCConfInfoGetKeyValFromTmp("hostname", small, sizeof small));
        EXPECT_STREQ("na", small);
        kvtest::WriteFile("/tmp/multi", "first\nsecond\n");
        // Only the first line of the file is returned.
        EXPECT_EQ(0, VLIBCConfInfoGetKeyValFromTmp("multi", buf, sizeof buf));
        EXPECT_STREQ("first", buf);

        EXPECT_EQ(-1, VLIBCConfInfoCopyKeyValToTmp("missing"));
        EXPECT_FALSE(kvtest::Exists("/tmp/missing"));
        // An empty value still creates an empty file, while a missing key creates none and returns
        // -1.
        EXPECT_EQ(0, VLIBCConfInfoCopyKeyValToTmp("empty"));
        bool there = false;
        EXPECT_EQ("", kvtest::ReadFile("/tmp/empty", &there));
        EXPECT_TRUE(there);
        EXPECT_EQ(-1, VLIBCConfInfoGetKeyValFromTmp("missing", buf, sizeof buf));
        EXPECT_EQ(-1, VLIBCConfInfoGetKeyValFromTmp(nullptr, buf, sizeof buf));
        EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
        // A size of 0 is refused as a bad argument, like a null key.
        EXPECT_EQ(-1, VLIBCConfInfoGetKeyValFromTmp("hostname", buf, 0));
        EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());

        // What another user can plant at the name is not read: a link (to a
        // root-only file), a second name of one, a FIFO (which would stall
        // the read), another user's file.
        kvtest::WriteFile("/etc/shadow-like", "root:$6$hash:1:0\n", 0600);
        struct Plant {
            const char *key;
            const char *kind;
        } const plants[] = {{"slink", "symlink"}, {"hlink", "hardlink"}, {"fifo", "fifo"}, {"theirs", "other-user"}};
        for (const Plant &p : plants) {
            const std::string path = std::string("/tmp/") + p.key;
            const std::string kind = p.kind;
            if ("symlink" == kind) {
                EXPECT_EQ(0, symlink("/etc/shadow-like", path.c_str()));
            }
            if ("hardlink" == kind) {
                EXPECT_EQ(0, link("/etc/shadow-like", path.c_str()));
            }
            if ("fifo" == kind) {
                EXPECT_EQ(0, mkfifo(path.c_str(), 0666));
            }
            if ("other-user" == kind) {
                kvtest::WriteFile(path, "forged\n");
                // Owned by uid 1000, not by the root that runs the reader.
                EXPECT_EQ(0, chown(path.c_str(), 1000, 1000));
            }
            // Cleared first, so the check also proves nothing was copied into buf on refusal.
            buf[0] = '\0';
            EXPECT_EQ(-1, VLIBCConfInfoGetKeyValFromTmp(p.key, buf, sizeof buf)) << kind;
            EXPECT_STREQ("", buf) << kind;
        }

        // The key names a file directly under /tmp and nothing else.
        kvtest::WriteFile("/etc/vexoinfo.conf", "../etc/passwd=\"x\"\n" + std::string(70, 'k') + "=\"v\"\n");
        EXPECT_EQ(-1, VLIBCConfInfoCopyKeyValToTmp("../etc/passwd"));
        EXPECT_FALSE(kvtest::Exists("/etc/passwd"));
        EXPECT_EQ(-1, VLIBCConfInfoCopyKeyValToTmp(std::string(70, 'k').c_str())) << "name does not fit";
        return 0;
    });
}

// The tool on its own: prints the value, exit status tells found or not.
std::string RunTool(const std::string &tool, const std::vector<std::string> &args, int *code) {
    // The pipe ends carry O_CLOEXEC, and dup2 onto fd 1 clears the flag only on the copy. The tool
    // keeps its stdout, and the read sees EOF once the tool exits. Exec failure gives exit code
    // 127.
    int fds[2];
    if (0 != pipe2(fds, O_CLOEXEC)) return "";
    pid_t pid = fork();
    if (0 == pid) {
        dup2(fds[1], 1);
        std::vector<char *> argv{const_cast<char *>(tool.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    // The parent must close its write end, or read would never reach EOF.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Draining the output before waitpid keeps a large value from blocking the child on a full
    // pipe.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Exit code 0 means found. 1 means an empty or missing key, with nothing printed. 2 means an
// unreadable file or a missing argument. A 5000-character value is printed whole, followed by a
// newline.
TEST(GetKeyValueTool, PrintsTheValue) {
    KV_REQUIRE_FORK();
    const std::string tool = ToolPath();
    if (0 != access(tool.c_str(), X_OK)) GTEST_SKIP() << "get_key_value is not built at " << tool;
    if (!kvtest::CanRun(tool, 2)) GTEST_SKIP() << "cannot start " << tool << " (foreign build without binfmt?)";
    kvtest::ScratchDir dir;
    const std::string f = dir / "VERSION";
    kvtest::WriteFile(f, "buildnumber=\"1234\"\nempty=\nbig=" + std::string(5000, 'x') + "\n");
    int code = -1;
    EXPECT_EQ("1234\n", RunTool(tool, {f, "buildnumber"}, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(std::string(5000, 'x') + "\n", RunTool(tool, {f, "big"}, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ("", RunTool(tool, {f, "empty"}, &code));
    EXPECT_EQ(1, code);
    EXPECT_EQ("", RunTool(tool, {f, "missing"}, &code));
    EXPECT_EQ(1, code);
    EXPECT_EQ("", RunTool(tool, {dir / "nofile", "a"}, &code));
    EXPECT_EQ(2, code);
    EXPECT_EQ("", RunTool(tool, {f}, &code));
    EXPECT_EQ(2, code);
}

}  // namespace
