// Test helper: a vexo-flashsim chip mounted in a temporary directory for the
// length of one test, torn down on every path. Tests that cannot mount it
// (not root, no FUSE, simulator not built) skip with the reason.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace boottest {

// <build>/tools/flashsim/vexo-flashsim, found beside the running test program
// (<build>/tests/unit_xxx) or through VEXO_BUILD.
inline std::string flashsim_binary() {
    std::string build;
    if (const char *env = getenv("VEXO_BUILD")) {
        build = env;
    } else {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n > 0) {
            self[n] = '\0';
            std::string s(self);
            s = s.substr(0, s.rfind('/'));  // <build>/tests
            build = s.substr(0, s.rfind('/'));
        }
    }
    std::string path = build + "/tools/flashsim/vexo-flashsim";
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

inline std::string skip_reason() {
    // qemu-user passes none of the MTD ioctls to the simulator; the armhf
    // runner (tools/armhf.sh) says so here, and the ARM VM covers the path.
    if (const char *why = getenv("VEXO_NO_MTD_IOCTLS")) {
        return std::string("the MTD ioctls do not reach the flash simulator: ") + why;
    }
    if (flashsim_binary().empty()) {
        return "vexo-flashsim is not built in this build directory";
    }
    if (geteuid() != 0) {
        return "mounting the flash simulator needs root";
    }
    if (access("/dev/fuse", F_OK) != 0) {
        return "no /dev/fuse on this machine";
    }
    return std::string();
}

inline int run_argv(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const auto &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct FlashChip {
    std::string dir;   // temporary directory
    std::string chip;  // chip image
    std::string mnt;   // mount directory (mtd0..)
    std::string log;   // operation log
    bool mounted = false;

    // mkchip arguments after the image path; mount faults.
    // The chip lives under base (tests that give themselves a private /tmp
    // keep it elsewhere so the mount stays visible to them).
    bool start(const std::vector<std::string> &mkchipArgs, const std::vector<std::string> &faults = {},
               const std::string &base = "/tmp") {
        // Short: the FIS device path must fit the 32-byte gszDevMtdPartition.
        std::string tmpl = base + "/bf-XXXXXX";
        std::vector<char> t(tmpl.begin(), tmpl.end());
        t.push_back('\0');
        if (mkdtemp(t.data()) == nullptr) {
            return false;
        }
        dir = t.data();
        chip = dir + "/chip.img";
        mnt = dir + "/mnt";
        log = dir + "/ops.log";
        mkdir(mnt.c_str(), 0755);
        std::vector<std::string> mk = {flashsim_binary(), "mkchip", chip};
        mk.insert(mk.end(), mkchipArgs.begin(), mkchipArgs.end());
        if (run_argv(mk) != 0) {
            return false;
        }
        std::vector<std::string> mo = {flashsim_binary(), "mount", chip, mnt, "--log", log};
        for (const auto &f : faults) {
            mo.push_back("--fault");
            mo.push_back(f);
        }
        if (run_argv(mo) != 0) {
            return false;
        }
        mounted = true;
        return true;
    }

    std::string dev(int k) const { return mnt + "/mtd" + std::to_string(k); }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        FILE *fp = fopen(log.c_str(), "re");
        if (fp == nullptr) {
            return out;
        }
        char line[512];
        while (fgets(line, sizeof(line), fp) != nullptr) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') {
                s.pop_back();
            }
            out.push_back(s);
        }
        fclose(fp);
        return out;
    }

    void stop() {
        if (mounted) {
            if (umount2(mnt.c_str(), 0) != 0) {
                umount2(mnt.c_str(), MNT_DETACH);
            }
            mounted = false;
        }
        if (!dir.empty()) {
            run_argv({"/bin/rm", "-rf", dir});
            dir.clear();
        }
    }

    ~FlashChip() { stop(); }
};

}  // namespace boottest
