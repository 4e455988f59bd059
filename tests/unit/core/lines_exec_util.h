// Helpers shared by the line-edit and process tests: scratch directories,
// file contents, descriptor counts, child processes with resource limits or
// a seccomp filter that makes chosen system calls fail.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vtest {

// A fresh directory under /tmp, removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char tmpl[] = "/tmp/vexo-lines-XXXXXX";
        char *p = mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~ScratchDir() {
        if (!path.empty()) {
            std::string cmd = "rm -rf '" + path + "'";
            int rc = system(cmd.c_str());
            (void)rc;
        }
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline bool WriteFile(const std::string &path, const std::string &data) {
    FILE *fp = fopen(path.c_str(), "we");
    if (!fp) return false;
    size_t n = fwrite(data.data(), 1, data.size(), fp);
    return 0 == fclose(fp) && n == data.size();
}

inline std::string ReadFile(const std::string &path, bool *pOk = nullptr) {
    std::string out;
    FILE *fp = fopen(path.c_str(), "re");
    if (pOk) *pOk = (nullptr != fp);
    if (!fp) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    fclose(fp);
    return out;
}

inline std::vector<std::string> ListDir(const std::string &path) {
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

// Number of open descriptors of this process.
inline int CountFds() { return static_cast<int>(ListDir("/proc/self/fd").size()) - 1; /* the listing's own */ }

// Children of this process that exist right now (zombies included).
inline int CountChildren() {
    int n = 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", getpid(), getpid());
    std::string s = ReadFile(path);
    for (size_t i = 0; i < s.size(); ++i) {
        if (' ' == s[i]) ++n;
    }
    return n;
}

// Descriptors and children of the test process before and after a call.
struct LeakCheck {
    int fds = CountFds();
    int children = CountChildren();
    void Verify(const std::string &what) const {
        EXPECT_EQ(fds, CountFds()) << what << ": descriptor leaked";
        EXPECT_EQ(children, CountChildren()) << what << ": child left behind";
    }
};

// True when a forked child can run at all: under some user-mode emulators
// (qemu-arm with a dynamically linked program) every child crashes at once.
inline bool ForkWorks() {
    static const bool works = [] {
        pid_t pid = fork();
        if (0 == pid) _exit(0);
        if (pid < 0) return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && EINTR == errno) {
        }
        return WIFEXITED(status) && 0 == WEXITSTATUS(status);
    }();
    return works;
}

#define VTEST_REQUIRE_FORK()                                                                                     \
    do {                                                                                                         \
        if (!vtest::ForkWorks()) GTEST_SKIP() << "forked children crash on this platform (user-mode emulator?)"; \
    } while (0)

// Runs fn in a forked child and returns what it wrote to the report pipe
// (fn gets the write end) and, in *pStatus, its wait status.
inline std::string InChild(const std::function<void(int)> &fn, int *pStatus = nullptr) {
    int pfd[2];
    if (0 != pipe2(pfd, O_CLOEXEC)) return "pipe failed";
    pid_t pid = fork();
    if (0 == pid) {
        close(pfd[0]);
        fn(pfd[1]);
        _exit(0);
    }
    close(pfd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pfd[0], buf, sizeof buf)) > 0 || (n < 0 && EINTR == errno)) {
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    close(pfd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && EINTR == errno) {
    }
    if (pStatus) *pStatus = status;
    return out;
}

inline void Report(int fd, const std::string &s) {
    ssize_t w = write(fd, s.data(), s.size());
    (void)w;
}

// In the calling (child) process: every listed system call fails with err
// from now on. Returns false when the filter cannot be installed.
inline bool FailSyscalls(const std::vector<long> &nrs, int err) {
#if defined(__x86_64__)
    const uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__arm__)
    const uint32_t arch = AUDIT_ARCH_ARM;
#elif defined(__aarch64__)
    const uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    std::vector<sock_filter> prog;
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    for (long nr : nrs) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA)));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog fprog = {static_cast<unsigned short>(prog.size()), prog.data()};
    if (0 != prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)) return false;
    return 0 == prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog);
}

// FailSyscalls for every way of starting a process (clone, clone3, fork).
inline bool FailForks(int err) {
    std::vector<long> nrs = {__NR_clone};
#ifdef __NR_clone3
    nrs.push_back(__NR_clone3);
#endif
#ifdef __NR_fork
    nrs.push_back(__NR_fork);
#endif
    return FailSyscalls(nrs, err);
}

}  // namespace vtest
