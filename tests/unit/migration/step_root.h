// A private appliance root for the migration steps, which work on fixed
// paths ("/etc/...", "/var/log/...", "/usr/vexo/..."): the test process
// enters its own mount namespace and chroots into a tmpfs that holds the
// machine's program and library directories read-only (so /bin/sh, /bin/cp and
// the zone files are there) and empty "/etc", "/tmp", "/var", "/usr/vexo" and
// "/volume1". "/dev/log" is a datagram socket of the test, so what a step
// logs can be checked. Reset() empties the writable directories between
// tests. The root is entered for a test and left after it (REQUIRE_STEP_ROOT
// does both), so other tests of the same program run where they expect.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace step_root {

// Every message logged inside the root is read at once by a thread of its
// own, so no logger ever blocks on a full socket, also in tests that never
// look at the log.
struct SYSLOG_SINK {
    int fd = -1;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> messages;
    uint64_t marksSeen = 0;
};

inline SYSLOG_SINK &Sink()
{
    static SYSLOG_SINK *s = new SYSLOG_SINK;  // lives as long as the process
    return *s;
}

constexpr char kMark[] = "\x01step-root-mark";

inline void DrainLoop()
{
    SYSLOG_SINK &s = Sink();
    char buf[16384];
    for (;;) {
        ssize_t n = recv(s.fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (EINTR == errno) continue;
            return;
        }
        std::string m(buf, static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(s.mu);
        if (m == kMark) {
            ++s.marksSeen;
            s.cv.notify_all();
            continue;
        }
        size_t colon = m.find("]: ");
        s.messages.push_back(colon == std::string::npos ? m : m.substr(colon + 3));
    }
}

inline bool BindRO(const std::string &src, const std::string &dst)
{
    if (0 != mount(src.c_str(), dst.c_str(), nullptr, MS_BIND | MS_REC, nullptr)) return false;
    // Read-only so no test can change the machine's files through the bind.
    mount(nullptr, dst.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_REC, nullptr);
    return true;
}

// Mirrors a top-level entry of the machine: a symbolic link stays a link,
// a directory is bound read-only.
inline bool Mirror(const std::string &root, const std::string &rel)
{
    struct stat st;
    std::string host = "/" + rel;
    if (0 != lstat(host.c_str(), &st)) return true;
    std::string dst = root + "/" + rel;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(host.c_str(), target, sizeof target - 1);
        if (n < 0) return false;
        target[n] = '\0';
        return 0 == symlink(target, dst.c_str());
    }
    if (!S_ISDIR(st.st_mode)) return true;
    mkdir(dst.c_str(), 0755);
    return BindRO(host, dst);
}

inline bool BindDevice(const std::string &root, const char *name)
{
    std::string dst = root + "/dev/" + name;
    int fd = open(dst.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    return 0 == mount((std::string("/dev/") + name).c_str(), dst.c_str(), nullptr, MS_BIND, nullptr);
}

struct ROOTS;
inline ROOTS &Roots();
inline bool Inside();

// Removes a tree of the private root; refuses (and stops the program) when
// the process is not inside it, so the machine's own files are never hit.
inline void RemoveTree(const std::string &path, bool keepTop)
{
    if (!Inside()) abort();
    DIR *d = opendir(path.c_str());
    if (d) {
        while (struct dirent *e = readdir(d)) {
            if (0 == strcmp(e->d_name, ".") || 0 == strcmp(e->d_name, "..")) continue;
            std::string p = path + "/" + e->d_name;
            struct stat st;
            if (0 == lstat(p.c_str(), &st) && S_ISDIR(st.st_mode)) {
                RemoveTree(p, false);
            } else {
                unlink(p.c_str());
            }
        }
        closedir(d);
    }
    if (!keepTop) rmdir(path.c_str());
}

inline const char *const kWritable[] = {"/etc", "/tmp", "/var", "/usr/vexo", "/volume1"};

inline void MakeDirs()
{
    for (const char *d : {"/etc", "/tmp", "/var", "/var/log", "/var/run", "/usr/vexo", "/usr/vexo/etc",
                          "/usr/vexo/bin", "/volume1"}) {
        mkdir(d, 0755);
    }
    chmod("/tmp", 01777);
}

struct ROOTS {
    int host = -1;  // the machine's root, to leave again
    int cwd = -1;   // the working directory before entering
    int step = -1;  // the private root
    bool inside = false;
};

inline ROOTS &Roots()
{
    static ROOTS r;
    return r;
}

inline bool Inside() { return Roots().inside; }

// Builds the private root once per process. False when that is impossible
// (not root, no mount namespaces).
inline bool Build()
{
    static int state = 0;  // 0 not tried, 1 built, -1 impossible
    if (0 != state) return 1 == state;
    state = -1;
    if (0 != geteuid() || 0 != unshare(CLONE_NEWNS) ||
        0 != mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
        return false;
    }
    // The root lives in a tmpfs over this namespace's "/tmp", so nothing of
    // it is left on the machine when the process ends.
    if (0 != mount("tmpfs", "/tmp", "tmpfs", 0, "size=1g,mode=0755")) return false;
    std::string root = "/tmp/root";
    if (0 != mkdir(root.c_str(), 0755)) return false;
    for (const char *rel : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        if (!Mirror(root, rel)) return false;
    }
    mkdir((root + "/usr").c_str(), 0755);
    if (DIR *d = opendir("/usr")) {
        while (struct dirent *e = readdir(d)) {
            if ('.' == e->d_name[0] || 0 == strcmp(e->d_name, "vexo")) continue;
            if (!Mirror(root, std::string("usr/") + e->d_name)) {
                closedir(d);
                return false;
            }
        }
        closedir(d);
    }
    mkdir((root + "/proc").c_str(), 0755);
    if (!BindRO("/proc", root + "/proc")) return false;
    mkdir((root + "/dev").c_str(), 0755);
    for (const char *dev : {"null", "zero", "urandom", "random"}) {
        if (!BindDevice(root, dev)) return false;
    }
    // What the steps log arrives here.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s/dev/log", root.c_str());
    if (fd < 0 || 0 != bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa)) return false;
    ROOTS &r = Roots();
    r.host = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    r.step = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.host < 0 || r.step < 0) return false;
    int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    Sink().fd = fd;
    std::thread(DrainLoop).detach();
    state = 1;
    return true;
}

// Makes the private root the process's root. glibc's syslog connects to
// "/dev/log" anew on its next message.
inline bool Enter()
{
    ROOTS &r = Roots();
    if (r.inside) return true;
    if (!Build()) return false;
    r.cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (0 != fchdir(r.step) || 0 != chroot(".") || 0 != chdir("/")) return false;
    r.inside = true;
    closelog();
    MakeDirs();
    return true;
}

// Back to the machine's root and the old working directory.
inline void Leave()
{
    ROOTS &r = Roots();
    if (!r.inside) return;
    if (0 == fchdir(r.host) && 0 == chroot(".")) {
        if (r.cwd >= 0 && 0 != fchdir(r.cwd)) {
            // the old directory is gone: stay at the root
        }
        r.inside = false;
    }
    if (r.cwd >= 0) close(r.cwd);
    r.cwd = -1;
    closelog();
}

// Inside the private root for the life of the guard.
struct Guard {
    bool ok;
    Guard() : ok(Enter()) {}
    ~Guard() { Leave(); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
};

// The messages logged since the last call (each without the syslog header).
inline std::vector<std::string> TakeSyslog()
{
    SYSLOG_SINK &s = Sink();
    // A mark sent after everything logged so far: once the reader has met it,
    // every earlier message is in the list (a datagram socket keeps order).
    uint64_t want;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        want = s.marksSeen + 1;
    }
    int c = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "/dev/log");
    sendto(c, kMark, sizeof kMark - 1, 0, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    close(c);
    std::unique_lock<std::mutex> lock(s.mu);
    s.cv.wait_for(lock, std::chrono::seconds(10), [&] { return s.marksSeen >= want; });
    std::vector<std::string> out;
    out.swap(s.messages);
    return out;
}

// Empties every writable directory and the captured log.
inline void Reset()
{
    for (const char *d : kWritable) RemoveTree(d, false);
    MakeDirs();
    TakeSyslog();
}

inline std::string Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void Write(const std::string &path, const std::string &data)
{
    // Parent directories first, as the appliance has them.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline bool Exists(const std::string &path)
{
    struct stat st;
    return 0 == lstat(path.c_str(), &st);
}

// In a fixture: SetUp calls this (and skips on false), TearDown Leave().
inline bool EnterClean()
{
    if (!Enter()) return false;
    Reset();
    return true;
}

}  // namespace step_root

// In a test body: the rest of the test runs in the emptied private root.
#define REQUIRE_STEP_ROOT()                                                              \
    step_root::Guard stepRootGuard_;                                                     \
    if (!stepRootGuard_.ok) {                                                            \
        GTEST_SKIP() << "needs root and mount namespaces for a private appliance root";  \
    }                                                                                    \
    step_root::Reset()

