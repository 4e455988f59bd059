// --fault SPEC parsing and errno names.
#include "flashsim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace flashsim {
namespace {

struct ErrnoName {
    const char *name;
    int value;
};

// errno_from_text searches this table by name and errno_name by value; in both, the first matching
// entry wins.
const ErrnoName kErrnoNames[] = {
    {"EPERM", EPERM},     {"ENOENT", ENOENT},       {"EINTR", EINTR},           {"EIO", EIO},
    {"ENXIO", ENXIO},     {"EBADF", EBADF},         {"EAGAIN", EAGAIN},         {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},   {"EFAULT", EFAULT},       {"EBUSY", EBUSY},           {"EEXIST", EEXIST},
    {"ENODEV", ENODEV},   {"EINVAL", EINVAL},       {"ENOTTY", ENOTTY},         {"EFBIG", EFBIG},
    {"ENOSPC", ENOSPC},   {"EROFS", EROFS},         {"ENOSYS", ENOSYS},         {"EBADMSG", EBADMSG},
    {"EUCLEAN", EUCLEAN}, {"ETIMEDOUT", ETIMEDOUT}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ECANCELED", ECANCELED},
};

}  // namespace

// Accepts a name from the table, compared case-sensitively, or a number from 1 to 4095 in decimal
// or 0x hex. Anything else gives 0, which fault_parse reports as an unknown errno.
int errno_from_text(const char *s) {
    for (const ErrnoName &e : kErrnoNames) {
        if (strcmp(e.name, s) == 0) return e.value;
    }
    uint32_t v;
    if (parse_u32(s, &v) && v > 0 && v < 4096) return (int)v;
    return 0;
}

// An errno missing from the table is written as its decimal digits, so an unlisted 200 gives
// "200".
std::string errno_name(int e) {
    for (const ErrnoName &n : kErrnoNames) {
        if (n.value == e) return n.name;
    }
    return std::to_string(e);
}

// Adds one SPEC to *plan. Repeated --fault options add up, except powercut and kill, where the
// last one wins. Example: "write:3:EIO" appends (3, EIO) to nth[kOpWrite], "corrupt:2" appends 2
// to corrupt, and "part:1:EROFS" appends (1, EROFS) to part.
bool fault_parse(const char *spec, FaultPlan *plan, std::string *err) {
    char buf[128];
    // The spec is copied because splitting writes NULs over the colons; specs of more than 127
    // characters are refused.
    if ((size_t)snprintf(buf, sizeof(buf), "%s", spec) >= sizeof(buf)) {
        *err = "fault spec too long";
        return false;
    }
    char *fields[4] = {nullptr, nullptr, nullptr, nullptr};
    int n = 0;
    // At most four fields are kept, which is enough to spot a spec with too many: every kind
    // accepts only two or three, so four fields always fail below.
    for (char *p = buf; n < 4;) {
        fields[n++] = p;
        char *colon = strchr(p, ':');
        if (!colon) break;
        *colon = '\0';
        p = colon + 1;
    }
    const char *kind = fields[0];
    uint64_t num = 0;
    auto bad = [&](const char *why) {
        *err = std::string("bad fault '") + spec + "': " + why;
        return false;
    };
    // Every kind needs a second field that parses as a number; its meaning (count, chip offset or
    // device) depends on the kind.
    if (n < 2 || !parse_number(fields[1], &num)) return bad("want KIND:N[:ERRNO]");
    static const struct {
        const char *name;
        int what;  // 0 corrupt, 1 powercut, 2 kill, 3 lost, 4 short, 5 hold
        OpKind op;
    } kCountOnly[] = {
        {"corrupt", 0, kOpWrite},    {"powercut", 1, kOpWrite},   {"kill", 2, kOpWrite},
        {"eraselost", 3, kOpErase},  {"writelost", 3, kOpWrite},  {"shortread", 4, kOpRead},
        {"shortwrite", 4, kOpWrite}, {"readcorrupt", 0, kOpRead}, {"erasehold", 5, kOpErase},
        {"writehold", 5, kOpWrite},  {"readhold", 5, kOpRead},    {"ioctlhold", 5, kOpIoctl},
    };
    // Kinds that take only a count: their counts are 1-based operation numbers of their kind, and
    // what selects the list they go into.
    for (const auto &k : kCountOnly) {
        if (strcmp(kind, k.name) != 0) continue;
        if (n != 2) return bad("takes only a count");
        if (num == 0) return bad("counts start at 1");
        switch (k.what) {
            case 0:
                (k.op == kOpRead ? plan->readcorrupt : plan->corrupt).push_back(num);
                break;
            case 1:
                plan->powercut = num;
                break;
            case 2:
                plan->kill = num;
                break;
            case 3:
                plan->lost[k.op].push_back(num);
                break;
            case 5:
                plan->hold[k.op].push_back(num);
                break;
            default:
                plan->shortop[k.op].push_back(num);
                break;
        }
        return true;
    }
    // A chip offset; 0 is valid here, unlike a count.
    if (strcmp(kind, "weak") == 0) {
        if (n != 2) return bad("takes only a chip offset");
        plan->weak.push_back(num);
        return true;
    }
    // Device numbers start at 0; mount checks later that the device exists.
    if (strcmp(kind, "parthold") == 0) {
        if (n != 2) return bad("takes only a device number");
        if (num > 0xFFFF) return bad("no such device");
        plan->parthold.push_back((unsigned)num);
        return true;
    }
    // Each remaining kind takes KIND:N:ERRNO, and the errno must be known before the kind is
    // looked up.
    if (n != 3) return bad("want KIND:N:ERRNO");
    int e = errno_from_text(fields[2]);
    if (e == 0) return bad("unknown errno");
    static const char *const kinds[kOpKinds] = {"erase", "write", "read", "ioctl"};
    for (int k = 0; k < kOpKinds; ++k) {
        if (strcmp(kind, kinds[k]) == 0) {
            if (num == 0) return bad("counts start at 1");
            plan->nth[k].emplace_back(num, e);
            return true;
        }
    }
    // Unlike the counts, device 0 is valid, so num is not checked against 0.
    if (strcmp(kind, "part") == 0) {
        if (num > 0xFFFF) return bad("no such device");
        plan->part.emplace_back((unsigned)num, e);
        return true;
    }
    return bad(
        "unknown kind (erase, write, read, ioctl, corrupt, readcorrupt, eraselost, writelost, shortread, "
        "shortwrite, erasehold, writehold, readhold, ioctlhold, parthold, part, powercut, kill, weak)");
}

bool in_own_pid_namespace() {
    // The machine's first PID namespace always has this inode number.
    const ino_t kInitialPidNamespace = 0xEFFFFFFCu;
    struct stat st;
    // A failed stat counts as the first namespace, so mount then refuses kill:N.
    return stat("/proc/self/ns/pid", &st) == 0 && st.st_ino != kInitialPidNamespace;
}

}  // namespace flashsim
