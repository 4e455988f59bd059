// The appliance's zone directory built from the machine's tzdata, and a
// guard for the kernel's time zone, which is one per machine: whatever a
// test sets there is put back as it was found.
#pragma once

#include <string>
#include <sys/time.h>
#include <utility>
#include <vector>

#include "sys_fixture_root.h"

// Appliance zone name -> tzdata zone.
inline const std::vector<std::pair<std::string, std::string>> &SysZones() {
    static const std::vector<std::pair<std::string, std::string>> zones = {
        {"Taipei", "Asia/Taipei"},   {"Fiji", "Pacific/Fiji"},        {"Kwajalein", "Pacific/Kwajalein"},
        {"London", "Europe/London"}, {"Kathmandu", "Asia/Kathmandu"}, {"Honolulu", "Pacific/Honolulu"},
    };
    return zones;
}

inline std::string SysTzdataFile(const std::string &zone) { return "/usr/share/zoneinfo/" + zone; }

// The POSIX TZ string a tzdata file carries as its footer ("\nCST-8\n").
inline std::string SysTzFooter(const std::string &bytes) {
    if (bytes.size() < 2 || bytes.back() != '\n') return "";
    size_t start = bytes.rfind('\n', bytes.size() - 2);
    return start == std::string::npos ? "" : bytes.substr(start + 1, bytes.size() - start - 2);
}

inline std::string SysSlurpHost(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Why the zone fixture cannot be built (tzdata missing), or empty.
inline std::string SysZonesUnusable() {
    for (const auto &z : SysZones()) {
        if (SysSlurpHost(SysTzdataFile(z.second)).compare(0, 4, "TZif") != 0) {
            return "tzdata (" + SysTzdataFile(z.second) + ") is not installed";
        }
    }
    return "";
}

// Writes the zone files and the zone list into the tree.
inline void SysAddZones(SysFixtureRoot &root) {
    std::string list;
    for (const auto &z : SysZones()) {
        std::string bytes = SysSlurpHost(SysTzdataFile(z.second));
        root.Write("/usr/share/zoneinfo/Timezone/" + z.first, bytes);
        list += z.first + "=" + SysTzFooter(bytes) + "\n";
    }
    root.Write("/usr/share/zoneinfo/Timezone/tzlist", list);
}

// Offset east of UTC, in seconds, of a tzdata zone now (the C library's
// reading of the zone file, in a child so the test's own TZ stays as it is).
inline long SysZoneOffsetNow(const std::string &zone) {
    int fds[2];
    if (0 != pipe(fds)) return -1;
    pid_t pid = fork();
    if (0 == pid) {
        setenv("TZ", (":" + SysTzdataFile(zone)).c_str(), 1);
        tzset();
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        long off = tm.tm_gmtoff;
        ssize_t n = write(fds[1], &off, sizeof off);
        _exit(n == sizeof off ? 0 : 1);
    }
    close(fds[1]);
    long off = -1;
    if (read(fds[0], &off, sizeof off) != sizeof off) off = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return off;
}

// Restores the kernel's time zone when the test ends.
class SysKernelZoneGuard {
public:
    SysKernelZoneGuard() {
        struct timeval tv;
        ok_ = 0 == gettimeofday(&tv, &saved_);
    }
    ~SysKernelZoneGuard() {
        if (ok_) settimeofday(nullptr, &saved_);
    }
    // Whether the kernel's zone can be read back here: the armhf tests run
    // under qemu-user, which answers gettimeofday's zone itself (always 0).
    static bool Observable() {
#if defined(__arm__)
        return false;
#else
        return true;
#endif
    }

    static struct timezone Now() {
        struct timezone tz = {0, 0};
        struct timeval tv;
        gettimeofday(&tv, &tz);
        return tz;
    }

private:
    struct timezone saved_ = {0, 0};
    bool ok_ = false;
};
