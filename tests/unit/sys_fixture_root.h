// A small appliance file tree for tests of code that works on fixed system
// paths ("/etc/vexoinfo.conf", "/etc/crontab", ...). The code under test runs
// in a forked child that has changed its root to the tree, so the machine's
// own files are never touched; its syslog lines arrive on a socket bound at
// the tree's "/dev/log" and can be checked.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

class SysFixtureRoot {
public:
    SysFixtureRoot() {
        char tmpl[] = "/tmp/sys-fixture.XXXXXX";
        if (nullptr == mkdtemp(tmpl)) return;
        dir_ = tmpl;
        for (const char *d : {"/dev", "/etc", "/etc.defaults", "/var/log"}) {
            std::filesystem::create_directories(dir_ + d);
        }
        std::filesystem::create_directories(dir_ + "/tmp");
        chmod((dir_ + "/tmp").c_str(), 01777);
        log_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s/dev/log", dir_.c_str());
        if (log_ >= 0 && 0 != bind(log_, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa)) {
            close(log_);
            log_ = -1;
        }
    }
    ~SysFixtureRoot() {
        if (log_ >= 0) close(log_);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    SysFixtureRoot(const SysFixtureRoot &) = delete;
    SysFixtureRoot &operator=(const SysFixtureRoot &) = delete;

    // Why the tree cannot be used, or empty when it can.
    std::string Unusable() const {
        if (0 != geteuid()) return "needs root to change the root directory";
        if (dir_.empty() || log_ < 0) return "cannot build a fixture tree under /tmp";
        return "";
    }

    std::string Host(const std::string &p) const { return dir_ + p; }

    void Write(const std::string &p, const std::string &text, mode_t mode = 0644) {
        std::filesystem::create_directories(std::filesystem::path(Host(p)).parent_path());
        std::ofstream(Host(p), std::ios::binary | std::ios::trunc) << text;
        chmod(Host(p).c_str(), mode);
    }
    void Mkdir(const std::string &p) { std::filesystem::create_directories(Host(p)); }
    bool Exists(const std::string &p) const {
        struct stat st;
        return 0 == lstat(Host(p).c_str(), &st);
    }
    std::string Read(const std::string &p) const {
        std::ifstream in(Host(p), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Names in a directory of the tree (temporary files left behind show here).
    std::vector<std::string> List(const std::string &p) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(Host(p), ec)) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    // Runs fn in a child whose root is the tree; returns fn's result (a small
    // signed number), or -1000 when the child did not end normally. The tree
    // directories in readOnly are read-only for the child (its own mount
    // namespace), so writes there fail as on a full or read-only disk.
    int Run(const std::function<int()> &fn, const std::vector<std::string> &readOnly = {}) {
        Drain();
        fflush(nullptr);
        pid_t pid = fork();
        if (0 == pid) {
            closelog();  // the next syslog call connects to the tree's /dev/log
            if (!readOnly.empty()) {
                if (0 != unshare(CLONE_NEWNS) || 0 != mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
                    _exit(202);
                }
                for (const std::string &d : readOnly) {
                    std::string h = Host(d);
                    if (0 != mount(h.c_str(), h.c_str(), nullptr, MS_BIND, nullptr) ||
                        0 != mount(nullptr, h.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)) {
                        _exit(203);
                    }
                }
            }
            if (0 != chroot(dir_.c_str()) || 0 != chdir("/")) _exit(201);
            int rc = fn();
            closelog();
            _exit(rc & 0xff);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1000;
        Drain();
        return static_cast<int8_t>(WEXITSTATUS(status));
    }

    // Messages logged by the last Run, with their priority, without the
    // syslog header ("<pri>date ident[pid]: ").
    struct Line {
        int priority;
        std::string text;
    };
    const std::vector<Line> &Logged() const { return lines_; }
    bool Logged(const std::string &text, int priority = LOG_ERR) const {
        for (const Line &l : lines_) {
            if (l.priority == priority && l.text.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string LogDump() const {
        std::string s;
        for (const Line &l : lines_)
            s += "<" + std::to_string(l.priority) + "> " + l.text + "\n";
        return s;
    }

private:
    void Drain() {
        lines_.clear();
        char buf[8192];
        for (;;) {
            ssize_t n = recv(log_, buf, sizeof buf - 1, 0);
            if (n <= 0) break;
            std::string raw(buf, static_cast<size_t>(n));
            int pri = 0;
            size_t gt = raw.find('>');
            if (raw.size() > 1 && raw[0] == '<' && gt != std::string::npos) {
                pri = atoi(raw.c_str() + 1) & 7;
            }
            size_t colon = raw.find(": ", gt == std::string::npos ? 0 : gt);
            std::string text = colon == std::string::npos ? raw : raw.substr(colon + 2);
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            lines_.push_back({pri, text});
        }
    }

    std::string dir_;
    int log_ = -1;
    std::vector<Line> lines_;
};

#define REQUIRE_SYS_FIXTURE_ROOT(root)           \
    do {                                         \
        std::string why_ = (root).Unusable();    \
        if (!why_.empty()) GTEST_SKIP() << why_; \
    } while (0)
