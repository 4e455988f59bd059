// A small appliance file tree under a temporary directory that the test
// process can chroot into and leave again, so code that works on the
// appliance's fixed paths ("/etc/vexoinfo.conf", "/usr/vexo/etc/...") runs
// unchanged over fixture files instead of the machine's own.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class FixtureRoot {
public:
    FixtureRoot() {
        char tmpl[] = "/tmp/vexo_root_XXXXXX";
        if (nullptr != mkdtemp(tmpl)) {
            dir_ = tmpl;
            Mkdirs("/tmp/lock");
        }
    }
    ~FixtureRoot() {
        Leave();
        if (!dir_.empty()) {
            std::string cmd = "rm -rf '" + dir_ + "'";
            if (0 != system(cmd.c_str())) {
                // nothing more to do: the tree is under /tmp
            }
        }
    }
    FixtureRoot(const FixtureRoot &) = delete;
    FixtureRoot &operator=(const FixtureRoot &) = delete;

    // Only root may chroot, and only where a chroot can be left again: where
    // "/" is looked up elsewhere (qemu-user given a library prefix opens the
    // prefix) the process would end in the wrong root and strand every later
    // test of the program there. Probed once, in a child.
    static bool Possible() {
        static const bool ok = [] {
            if (0 != geteuid()) return false;
            char tmpl[] = "/tmp/fixture-probe.XXXXXX";
            if (nullptr == mkdtemp(tmpl)) return false;
            pid_t pid = fork();
            if (0 == pid) {
                int oldRoot = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                bool back = oldRoot >= 0 && 0 == chroot(tmpl) && 0 == fchdir(oldRoot) && 0 == chroot(".");
                struct stat st;
                // The probe directory is found by its full name only from the machine's root.
                _exit(back && 0 == stat(tmpl, &st) ? 0 : 1);
            }
            int status = 0;
            bool left = pid > 0 && pid == waitpid(pid, &status, 0) && WIFEXITED(status) && 0 == WEXITSTATUS(status);
            rmdir(tmpl);
            return left;
        }();
        return ok;
    }

    const std::string &Dir() const { return dir_; }
    std::string Host(const std::string &path) const { return dir_ + path; }

    void Mkdirs(const std::string &path) const {
        std::string cur = dir_;
        size_t pos = 1;
        while (pos <= path.size()) {
            size_t next = path.find('/', pos);
            if (next == std::string::npos) {
                next = path.size();
            }
            cur = dir_ + path.substr(0, next);
            mkdir(cur.c_str(), 0755);
            pos = next + 1;
        }
    }
    void Write(const std::string &path, const std::string &text, mode_t mode = 0644) const {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            Mkdirs(path.substr(0, slash));
        }
        std::ofstream(Host(path), std::ios::binary | std::ios::trunc) << text;
        chmod(Host(path).c_str(), mode);
    }
    std::string Read(const std::string &path) const {
        std::ifstream in(Host(path), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool Exists(const std::string &path) const {
        struct stat st;
        return 0 == lstat(Host(path).c_str(), &st);
    }

    // Makes the tree the process's root. Returns false when that fails.
    bool Enter() {
        if (oldRoot_ >= 0 || dir_.empty()) {
            return false;
        }
        oldRoot_ = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        oldCwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (oldRoot_ < 0 || 0 != chroot(dir_.c_str()) || 0 != chdir("/")) {
            Leave();
            return false;
        }
        return true;
    }
    // Back to the machine's root and the old working directory.
    void Leave() {
        if (oldRoot_ >= 0) {
            if (0 == fchdir(oldRoot_) && 0 == chroot(".")) {
                if (oldCwd_ >= 0 && 0 != fchdir(oldCwd_)) {
                    // the old directory is gone; stay at the root
                }
            }
            close(oldRoot_);
            oldRoot_ = -1;
        }
        if (oldCwd_ >= 0) {
            close(oldCwd_);
            oldCwd_ = -1;
        }
    }

private:
    std::string dir_;
    int oldRoot_ = -1;
    int oldCwd_ = -1;
};

// Runs the statement with the fixture tree as root.
#define IN_ROOT(root, stmt)                                       \
    do {                                                          \
        ASSERT_TRUE((root).Enter()) << "chroot " << (root).Dir(); \
        stmt;                                                     \
        (root).Leave();                                           \
    } while (0)

#define REQUIRE_FIXTURE_ROOT()                                      \
    do {                                                            \
        if (!FixtureRoot::Possible()) {                             \
            GTEST_SKIP() << "needs root and a chroot it can leave"; \
        }                                                           \
    } while (0)
