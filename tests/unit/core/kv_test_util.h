// Small helpers shared by the key-value, section, lock and rewrite tests:
// a scratch directory per test, whole-file reads and writes, and running a
// piece of a test in a forked child with private mounts.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvtest {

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

// Names in dir, "." and ".." left out, sorted.
inline std::vector<std::string> ListDir(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d)) {
        if (0 == strcmp(e->d_name, ".") || 0 == strcmp(e->d_name, "..")) continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

inline void RemoveTree(const std::string &path) {
    struct stat st;
    if (0 != lstat(path.c_str(), &st)) return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string &n : ListDir(path)) RemoveTree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/vexo-kv-test.XXXXXX";
        const char *p = mkdtemp(tmpl);
        if (p) path_ = p;
    }
    ~ScratchDir() { RemoveTree(path_); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline bool IsRoot() { return 0 == geteuid(); }

// Whether a forked child can run at all. Under some user-mode emulators
// (qemu-arm 7.2 on recent host kernels) every forked child dies with SIGSEGV
// before running a line of ours; tests built on child processes then skip.
inline bool ForkWorks() {
    static int works = -1;
    if (works < 0) {
        pid_t pid = fork();
        if (0 == pid) _exit(42);
        int status = 0;
        works = (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && 42 == WEXITSTATUS(status)) ? 1 : 0;
    }
    return 1 == works;
}

#define KV_REQUIRE_FORK()                                                                            \
    do {                                                                                             \
        if (!kvtest::ForkWorks()) GTEST_SKIP() << "forked children crash here (user-mode emulator)"; \
    } while (0)

// Whether the program at path can be started (it must exit with status
// `expect` when run without arguments): false for a foreign-architecture
// build without a binfmt handler.
inline bool CanRun(const std::string &path, int expect) {
    pid_t pid = fork();
    if (0 == pid) {
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && expect == WEXITSTATUS(status);
}

// Runs body in a forked child; the child's exit status is body's result
// (0 for success). gtest failures inside the child count as a non-zero
// result too. Returns the child's exit status, or 128 + signal.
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

// In the calling (child) process: a private mount namespace with a fresh
// tmpfs over each of the given directories (created when missing only if
// their parent is already a private tmpfs). Returns false when that fails.
inline bool PrivateTmpfs(const std::vector<std::string> &dirs, const char *options = "mode=1777") {
    if (0 != unshare(CLONE_NEWNS)) return false;
    if (0 != mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) return false;
    for (const std::string &d : dirs) {
        if (0 != mount("tmpfs", d.c_str(), "tmpfs", 0, options)) return false;
    }
    return true;
}

}  // namespace kvtest
