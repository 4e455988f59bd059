// The scheduler's files live at fixed system paths ("/etc/crontab",
// "/usr/vexo/etc/scheduled_tasks", "/tmp/scheduled_tasks"), so the test
// program enters, once, a private mount namespace and chroots into a small
// appliance root on its own tmpfs: "/etc", "/tmp", "/var/run" and
// "/usr/vexo/etc" are its own, the host's "/usr/bin", "/usr/lib*" and
// "/usr/share/zoneinfo" are bound in read-only, "/bin" points at "usr/bin"
// and "/dev/null" is the host's.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace schedtest {

inline bool MkDirs(const std::string &path, mode_t mode = 0755) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (0 != mkdir(cur.c_str(), mode) && EEXIST != errno) return false;
    }
    return true;
}

inline bool BindDir(const char *host, const std::string &to) {
    struct stat st;
    if (0 != stat(host, &st)) return true;  // not on this host: nothing to bind
    if (!MkDirs(to)) return false;
    if (0 != mount(host, to.c_str(), nullptr, MS_BIND | MS_REC, nullptr)) return false;
    return 0 == mount(nullptr, to.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_REC, nullptr);
}

inline bool BuildRoot() {
    if (0 != geteuid()) return false;
    if (0 != unshare(CLONE_NEWNS)) return false;
    if (0 != mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) return false;
    // A tmpfs over /tmp in the private namespace: nothing is left on the
    // host when the program ends.
    if (0 != mount("tmpfs", "/tmp", "tmpfs", 0, "size=256m,mode=0755")) return false;
    const std::string r = "/tmp/root";
    if (0 != mkdir(r.c_str(), 0755)) return false;
    // The root is a mount point of its own, so that children can make their
    // own mounts private inside it.
    if (0 != mount(r.c_str(), r.c_str(), nullptr, MS_BIND, nullptr)) return false;
    for (const char *d : {"/etc", "/tmp", "/var/run", "/usr/vexo/etc", "/dev", "/proc", "/usr/vexo/bin"}) {
        if (!MkDirs(r + d)) return false;
    }
    chmod((r + "/tmp").c_str(), 01777);
    for (const char *d : {"/usr/bin", "/usr/sbin", "/usr/lib", "/usr/lib64", "/usr/libexec", "/usr/share/zoneinfo"}) {
        if (!BindDir(d, r + d)) return false;
    }
    if (0 != symlink("usr/bin", (r + "/bin").c_str()) || 0 != symlink("usr/sbin", (r + "/sbin").c_str()) ||
        0 != symlink("usr/lib", (r + "/lib").c_str())) {
        return false;
    }
    struct stat st;
    if (0 == stat("/usr/lib64", &st) && 0 != symlink("usr/lib64", (r + "/lib64").c_str())) return false;
    int fd = open((r + "/dev/null").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    if (0 != mount("/dev/null", (r + "/dev/null").c_str(), nullptr, MS_BIND, nullptr)) return false;
    // Sanitizer runtimes read /proc.
    if (0 != mount("proc", (r + "/proc").c_str(), "proc", 0, nullptr)) return false;
    return 0 == chroot(r.c_str()) && 0 == chdir("/");
}

// Enters the root once per process; false when that is impossible.
inline bool EnterRoot() {
    static int state = 0;  // 0 not tried, 1 inside, -1 impossible
    if (0 == state) state = BuildRoot() ? 1 : -1;
    return 1 == state;
}

#define SCHED_REQUIRE_ROOT()                                                                         \
    do {                                                                                             \
        if (!schedtest::EnterRoot()) GTEST_SKIP() << "needs root for a private mount namespace and chroot"; \
    } while (0)

inline std::string ReadFile(const std::string &path, bool *ok = nullptr) {
    std::string out;
    FILE *fp = fopen(path.c_str(), "re");
    if (ok) *ok = (nullptr != fp);
    if (!fp) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    fclose(fp);
    return out;
}

inline void WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
    ASSERT_EQ(0, fchmod(fd, mode));
    close(fd);
}

inline bool Exists(const std::string &path) {
    struct stat st;
    return 0 == lstat(path.c_str(), &st);
}

inline std::vector<std::string> ListDir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (0 != strcmp(e->d_name, ".") && 0 != strcmp(e->d_name, "..")) names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs body in a forked child; returns its exit status (gtest failures in
// the child make it non-zero), or 128 + the signal that ended it.
inline int RunInChild(const std::function<int()> &body) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (0 == pid) {
        int rc = body();
        if (::testing::Test::HasFailure() && 0 == rc) rc = 99;
        fflush(stdout);
        _exit(rc);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// In a child: a fresh tmpfs of `size` over dir (private to the child's own
// mount namespace), holding the given files.
inline bool SmallTmpfs(const std::string &dir, const char *size) {
    if (0 != unshare(CLONE_NEWNS)) return false;
    if (0 != mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) return false;
    std::string opts = std::string("mode=1777,size=") + size;
    return 0 == mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str());
}

// Fills the file system of dir until nothing more fits.
inline void FillUp(const std::string &dir) {
    int fd = open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char block[4096];
    memset(block, 'f', sizeof block);
    while (write(fd, block, sizeof block) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
}

}  // namespace schedtest
