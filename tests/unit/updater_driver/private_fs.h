// Gives the test process its own empty "/tmp" and "/var/log" (tmpfs in a
// private mount namespace), so the status files and the update log the
// driver writes at fixed paths never touch the machine's own.
#pragma once

#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

inline bool EnterPrivateFs()
{
    static int state = 0;  // 0 not tried, 1 ready, -1 impossible
    if (state == 0) {
        state = -1;
        if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", "/tmp", "tmpfs", 0, "size=64m") == 0) {
            mkdir("/var/log", 0755);
            if (mount("tmpfs", "/var/log", "tmpfs", 0, "size=4m") == 0) {
                state = 1;
            }
        }
    }
    return state == 1;
}

#define REQUIRE_PRIVATE_FS()                                                          \
    do {                                                                              \
        if (!EnterPrivateFs()) {                                                      \
            GTEST_SKIP() << "needs root to mount a private /tmp and /var/log";        \
        }                                                                             \
    } while (0)

inline std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void Spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
