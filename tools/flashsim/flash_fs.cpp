// mount: a FUSE file system whose files mtd0..mtdN behave as the MTD
// character devices of a NOR boot flash backed by one chip image.
//
// Method: the chip image is mapped shared, so every write lands in the file
// at once and nothing is lost when the daemon dies. Each device is a window
// (chip offset, size) into the map; the windows come from the FIS directory
// at mount time and move only through the partition size request. Lock bits
// belong to the chip's erase blocks, not to the windows, and all start set,
// as NOR blocks do at power-on. The file system runs single-threaded: the
// operations reach the chip strictly in the order the kernel delivers them,
// which makes "the Nth write" of a fault plan well defined. Direct I/O keeps
// the page cache out, so every read() and write() of the program under test
// is one operation here (up to the 1 MiB a FUSE request carries).
#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include "chip_geometry.h"
#include "flashsim.h"

#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace flashsim {
namespace {

// Request numbers of the appliance's MTD driver. They carry the 32-bit
// record sizes, which the handlers follow whatever the caller's word size.
constexpr unsigned kMemGetInfo = 0x80204D01u;
constexpr unsigned kMemErase = 0x40084D02u;
constexpr unsigned kMemLock = 0x40084D05u;
constexpr unsigned kMemUnlock = 0x40084D06u;
constexpr unsigned kPartSize = 0x40084D16u;
constexpr unsigned kFisEntry = 0x401C4D17u;

constexpr uint8_t kMtdNorFlash = 3;           // MTD_NORFLASH
constexpr uint32_t kMtdCapNorFlash = 0x0C00;  // MTD_WRITEABLE | MTD_BIT_WRITEABLE

struct Device {
    uint64_t off;   // chip offset of the window
    uint64_t size;  // window length
    char name[16];
};

struct Sim {
    Geometry g;
    uint8_t *chip = nullptr;
    std::vector<Device> devs;
    std::vector<uint8_t> locked;  // one per erase block, 1 = locked
    FaultPlan faults;
    uint64_t count[kOpKinds] = {0, 0, 0, 0};
    uint64_t total = 0;
    int log_fd = -1;
    uid_t uid = 0;
    gid_t gid = 0;
};

Sim gSim;

const char *const kKindNames[kOpKinds] = {"erase", "write", "read", "ioctl"};

bool listed(const std::vector<uint64_t> &v, uint64_t n) { return std::find(v.begin(), v.end(), n) != v.end(); }

bool weak_block(uint64_t blk) {
    for (uint64_t off : gSim.faults.weak) {
        if (off / gSim.g.erase_size == blk) return true;
    }
    return false;
}

// Counts the operation and says whether the plan makes it fail; *twist
// (when asked for) says what else it does to an operation that goes ahead.
int op_begin(OpKind kind, unsigned dev, OpTwist *twist) {
    Sim &s = gSim;
    uint64_t nth = ++s.count[kind];
    ++s.total;
    if (twist) *twist = kTwistNone;
    // A held operation waits, with the program that asked for it, until
    // whoever watches the daemon sends SIGCONT: a test acts at that moment.
    bool hold = listed(s.faults.hold[kind], nth);
    for (unsigned &d : s.faults.parthold) {
        if (d == dev) {
            hold = true;
            d = ~0u;  // the first operation only
        }
    }
    if (hold) raise(SIGSTOP);
    if (s.faults.kill && s.total >= s.faults.kill) {
        // Power gone at this operation: it does not happen, every program of
        // the appliance stops dead where it is, and the chip stays as it is.
        // kill(-1) reaches exactly the processes of our own PID namespace
        // (not its init, not us); mount refuses the fault anywhere else.
        if (s.total == s.faults.kill) kill(-1, SIGKILL);
        return EIO;
    }
    if (s.faults.powercut && s.total > s.faults.powercut) return EIO;
    for (const auto &p : s.faults.part) {
        if (p.first == dev) return p.second;
    }
    for (const auto &f : s.faults.nth[kind]) {
        if (f.first == nth) return f.second;
    }
    if (twist) {
        if (kind == kOpWrite && listed(s.faults.corrupt, nth)) *twist = kTwistCorrupt;
        if (kind == kOpRead && listed(s.faults.readcorrupt, nth)) *twist = kTwistCorrupt;
        if (listed(s.faults.lost[kind], nth)) *twist = kTwistLost;
        if (listed(s.faults.shortop[kind], nth)) *twist = kTwistShort;
    }
    return 0;
}

// One line per operation: "KIND DEVICE ARG1 ARG2[ FAIL ERRNO[ injected]][ corrupt]".
void op_log(OpKind kind, unsigned dev, const char *a1, const char *a2, int err, bool injected, OpTwist twist) {
    if (gSim.log_fd < 0) return;
    static const char *const kTwistNames[] = {"", " corrupt", " lost", " short"};
    char line[512];
    int n = snprintf(line, sizeof(line), "%s %s %s %s%s%s%s%s\n", kKindNames[kind], gSim.devs[dev].name, a1, a2,
                     err ? " FAIL " : "", err ? errno_name(err).c_str() : "", injected ? " injected" : "",
                     kTwistNames[twist]);
    if (n < 0) return;
    if ((size_t)n >= sizeof(line)) {
        n = (int)sizeof(line) - 1;
        line[n - 1] = '\n';  // a cut line still ends the record
    }
    // One write per line on an O_APPEND descriptor: readers never see half
    // a line, and a killed daemon leaves every finished line behind.
    ssize_t w;
    do {
        w = write(gSim.log_fd, line, (size_t)n);
    } while (w < 0 && errno == EINTR);
}

void log_range(OpKind kind, unsigned dev, uint64_t a, uint64_t b, int err, bool injected, OpTwist twist = kTwistNone) {
    char s1[24], s2[24];
    snprintf(s1, sizeof(s1), "0x%" PRIX64, a);
    snprintf(s2, sizeof(s2), "0x%" PRIX64, b);
    op_log(kind, dev, s1, s2, err, injected, twist);
}

int dev_of_path(const char *path) {
    if (!path || path[0] != '/' || strncmp(path + 1, "mtd", 3) != 0) return -1;
    const char *d = path + 4;
    if (!*d || (d[0] == '0' && d[1])) return -1;
    uint32_t v;
    if (!parse_u32(d, &v) || v >= gSim.devs.size()) return -1;
    return (int)v;
}

// The window check of the MTD core (offset inside, length not past the end)
// and the erase-block alignment the NOR driver insists on.
int check_block_range(const Device &d, uint64_t start, uint64_t len) {
    if (start >= d.size || len > d.size - start) return EINVAL;
    if ((d.off + start) % gSim.g.erase_size || len % gSim.g.erase_size) return EINVAL;
    return 0;
}

// The root directory's handle; never a device index.
constexpr uint64_t kDirHandle = 0xFFFFFFFFu;

void *fs_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    (void)conn;
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->nullpath_ok = 1;
    return nullptr;
}

int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    memset(st, 0, sizeof(*st));
    st->st_uid = gSim.uid;
    st->st_gid = gSim.gid;
    if (fi ? fi->fh == kDirHandle : path && strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    int dev = fi ? (int)(fi->fh & 0xFFFFFFFFu) : dev_of_path(path);
    if (dev < 0 || (size_t)dev >= gSim.devs.size()) return -ENOENT;
    st->st_mode = S_IFREG | 0660;
    st->st_nlink = 1;
    st->st_size = (off_t)gSim.devs[(size_t)dev].size;
    st->st_blksize = (blksize_t)gSim.g.erase_size;
    st->st_blocks = (blkcnt_t)((gSim.devs[(size_t)dev].size + 511) / 512);
    return 0;
}

int fs_opendir(const char *path, struct fuse_file_info *fi) {
    if (path && strcmp(path, "/") != 0) return -ENOTDIR;
    fi->fh = kDirHandle;
    return 0;
}

// Only the root is a directory, and with nullpath_ok the path may be null.
int fs_readdir(const char *, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *,
               enum fuse_readdir_flags) {
    filler(buf, ".", nullptr, 0, (enum fuse_fill_dir_flags)0);
    filler(buf, "..", nullptr, 0, (enum fuse_fill_dir_flags)0);
    for (const Device &d : gSim.devs)
        filler(buf, d.name, nullptr, 0, (enum fuse_fill_dir_flags)0);
    return 0;
}

// The handle is the device index, with kWritable set when the file was
// opened for writing.
constexpr uint64_t kWritable = 1ull << 32;

unsigned dev_of(const struct fuse_file_info *fi) { return (unsigned)(fi->fh & 0xFFFFFFFFu); }

int fs_open(const char *path, struct fuse_file_info *fi) {
    int dev = dev_of_path(path);
    if (dev < 0) return -ENOENT;
    fi->fh = (uint64_t)dev | ((fi->flags & O_ACCMODE) != O_RDONLY ? kWritable : 0);
    fi->direct_io = 1;
    return 0;
}

// A character device ignores O_TRUNC and size changes; so does this one
// (dd and shell redirections open their output with O_TRUNC).
int fs_truncate(const char *path, off_t, struct fuse_file_info *fi) {
    if (fi) return 0;
    return dev_of_path(path) < 0 ? -ENOENT : 0;
}

int fs_utimens(const char *path, const struct timespec *, struct fuse_file_info *fi) {
    if (fi) return 0;
    return dev_of_path(path) < 0 ? -ENOENT : 0;
}

int fs_fsync(const char *, int, struct fuse_file_info *) { return 0; }

int fs_read(const char *, char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    unsigned dev = dev_of(fi);
    OpTwist twist;
    int inj = op_begin(kOpRead, dev, &twist);
    if (inj) {
        log_range(kOpRead, dev, (uint64_t)off, size, inj, true);
        return -inj;
    }
    const Device &d = gSim.devs[dev];
    // mtdchar: a read reaching past the end is cut short; at the end it is 0.
    uint64_t n = 0;
    if ((uint64_t)off < d.size) n = std::min<uint64_t>(size, d.size - (uint64_t)off);
    if (twist == kTwistShort && n > 1) n /= 2;
    if (n) memcpy(buf, gSim.chip + d.off + (uint64_t)off, n);
    // A corrupted read hands back one flipped bit; the chip keeps its bytes.
    if (twist == kTwistCorrupt && n) buf[n / 2] ^= 0x01;
    log_range(kOpRead, dev, (uint64_t)off, size, 0, false, n ? twist : kTwistNone);
    return (int)n;
}

int fs_write(const char *, const char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    unsigned dev = dev_of(fi);
    OpTwist twist;
    int inj = op_begin(kOpWrite, dev, &twist);
    const bool corrupt = twist == kTwistCorrupt;
    if (inj) {
        log_range(kOpWrite, dev, (uint64_t)off, size, inj, true);
        return -inj;
    }
    const Device &d = gSim.devs[dev];
    // mtdchar: a write starting at or past the end fails with ENOSPC, one
    // reaching past the end is cut short.
    if ((uint64_t)off >= d.size) {
        log_range(kOpWrite, dev, (uint64_t)off, size, size ? ENOSPC : 0, false);
        return size ? -ENOSPC : 0;
    }
    uint64_t n = std::min<uint64_t>(size, d.size - (uint64_t)off);
    // A short write programs and reports only its first half; a lost one
    // reports the whole length and programs nothing.
    if (twist == kTwistShort && n > 1) n /= 2;
    uint64_t at = d.off + (uint64_t)off, end = twist == kTwistLost ? at : at + n;
    const uint64_t es = gSim.g.erase_size;
    int err = 0;
    // NOR programming only clears bits. A locked block stops the write with
    // EROFS (what the CFI drivers report for a protected block); the bytes
    // before it stay programmed, as on the real part.
    while (at < end) {
        uint64_t blk = at / es;
        if (gSim.locked[blk]) {
            err = EROFS;
            break;
        }
        // A worn block erases but no longer takes a program; the bytes
        // before it stay programmed.
        if (weak_block(blk)) {
            err = EIO;
            break;
        }
        uint64_t stop = std::min(end, (blk + 1) * es);
        uint8_t *dst = gSim.chip + at;
        const uint8_t *src = (const uint8_t *)buf + (at - d.off - (uint64_t)off);
        for (uint64_t i = 0, m = stop - at; i < m; ++i)
            dst[i] &= src[i];
        at = stop;
    }
    if (!err && corrupt && n) gSim.chip[d.off + (uint64_t)off + n / 2] ^= 0x01;
    log_range(kOpWrite, dev, (uint64_t)off, size, err, false, err || (corrupt && !n) ? kTwistNone : twist);
    return err ? -err : (int)n;
}

int do_erase(unsigned dev, bool writable, const uint8_t *data) {
    uint32_t start, len;
    memcpy(&start, data, 4);
    memcpy(&len, data + 4, 4);
    OpTwist twist;
    int inj = op_begin(kOpErase, dev, &twist);
    if (inj) {
        log_range(kOpErase, dev, start, len, inj, true);
        return -inj;
    }
    const bool lost = twist == kTwistLost;
    const Device &d = gSim.devs[dev];
    int err = 0;
    if (!writable) {
        err = EPERM;  // as in mtdchar: erasing wants a writable descriptor
    } else if (start >= d.size || len > d.size - start) {
        err = EINVAL;
    } else if (len) {
        err = check_block_range(d, start, len);
        const uint64_t es = gSim.g.erase_size;
        // Block by block; a locked block ends the erase with EROFS and the
        // blocks before it stay erased.
        for (uint64_t at = d.off + start, end = at + len; !err && at < end; at += es) {
            if (gSim.locked[at / es]) {
                err = EROFS;
                break;
            }
            // A lost erase checks everything and reports success, but the
            // blocks keep their bytes.
            if (!lost) memset(gSim.chip + at, 0xFF, es);
        }
    }
    log_range(kOpErase, dev, start, len, err, false, !err && lost ? kTwistLost : kTwistNone);
    return -err;
}

int do_ioctl(unsigned dev, bool writable, unsigned cmd, uint8_t *data) {
    const char *name = nullptr;
    char arg[96] = "0";
    char hexname[16];
    uint32_t a = 0, b = 0;
    switch (cmd) {
        case kMemGetInfo:
            name = "MEMGETINFO";
            break;
        case kMemLock:
        case kMemUnlock:
            name = cmd == kMemLock ? "MEMLOCK" : "MEMUNLOCK";
            memcpy(&a, data, 4);
            memcpy(&b, data + 4, 4);
            snprintf(arg, sizeof(arg), "0x%" PRIX32 ",0x%" PRIX32, a, b);
            break;
        case kPartSize:
            name = "PARTSIZE";
            memcpy(&a, data, 4);
            memcpy(&b, data + 4, 4);
            snprintf(arg, sizeof(arg), "0x%08" PRIX32 ",0x%" PRIX32, a, b);
            break;
        case kFisEntry: {
            name = "FISENTRY";
            char nm[kFisNameSize + 1];
            memcpy(nm, data, kFisNameSize);
            nm[kFisNameSize] = '\0';
            uint32_t fb, sz, dl;
            memcpy(&fb, data + 16, 4);
            memcpy(&sz, data + 20, 4);
            memcpy(&dl, data + 24, 4);
            snprintf(arg, sizeof(arg), "%s,0x%08" PRIX32 ",0x%" PRIX32 ",0x%" PRIX32,
                     fis_escape_name(nm, false).c_str(), fb, sz, dl);
            break;
        }
        default:
            snprintf(hexname, sizeof(hexname), "0x%08X", cmd);
            name = hexname;
            break;
    }
    int inj = op_begin(kOpIoctl, dev, nullptr);
    if (inj) {
        op_log(kOpIoctl, dev, name, arg, inj, true, kTwistNone);
        return -inj;
    }
    Device &d = gSim.devs[dev];
    const Geometry &g = gSim.g;
    int err = 0;
    const bool changes_flash = cmd == kMemLock || cmd == kMemUnlock || cmd == kPartSize || cmd == kFisEntry;
    // Like mtdchar, requests that change the flash want a writable descriptor.
    if (!writable && changes_flash) {
        err = EPERM;
    } else
        switch (cmd) {
            case kMemGetInfo: {
                // struct mtd_info_user: u8 type, 3 pad, u32 flags, size, erasesize,
                // writesize, oobsize, u64 padding = 32 bytes.
                memset(data, 0, 32);
                data[0] = kMtdNorFlash;
                uint32_t v[5] = {kMtdCapNorFlash, (uint32_t)d.size, g.erase_size, 1, 0};
                memcpy(data + 4, v, sizeof(v));
                break;
            }
            case kMemLock:
            case kMemUnlock:
                if (a >= d.size || b > d.size - a) {
                    err = EINVAL;
                } else if (b) {
                    err = check_block_range(d, a, b);
                    for (uint64_t at = d.off + a, end = at + b; !err && at < end; at += g.erase_size)
                        gSim.locked[at / g.erase_size] = cmd == kMemLock;
                }
                break;
            case kPartSize: {
                // The window must be whole erase blocks inside the chip; windows may
                // overlap while the updater shifts partitions one after another.
                uint64_t off = (uint64_t)a - g.base;
                if (a < g.base || !whole_blocks_inside(off, b, g.erase_size, g.chip_size)) {
                    err = EINVAL;
                } else {
                    d.off = off;
                    d.size = b;
                }
                break;
            }
            case kFisEntry: {
                // The driver rewrites the directory block itself, past the lock bits
                // and without the NOR AND rule, as RedBoot's own "fis" code does.
                char nm[kFisNameSize + 1];
                memcpy(nm, data, kFisNameSize);
                nm[kFisNameSize] = '\0';
                std::vector<FisRecord> recs;
                chip_directory(gSim.chip, g, &recs);
                err = ENOENT;
                for (size_t i = 0; i < recs.size(); ++i) {
                    if (fis_name_equal(recs[i].name, nm)) {
                        uint8_t *r = gSim.chip + g.fis_offset + i * kFisRecordSize;
                        memcpy(r + kFisOffFlashBase, data + 16, 4);
                        memcpy(r + kFisOffSize, data + 20, 4);
                        memcpy(r + kFisOffDataLength, data + 24, 4);
                        err = 0;
                        break;
                    }
                }
                break;
            }
            default:
                err = ENOTTY;
                break;
        }
    op_log(kOpIoctl, dev, name, arg, err, false, kTwistNone);
    return -err;
}

int fs_ioctl(const char *, unsigned int cmd, void *, struct fuse_file_info *fi, unsigned int flags, void *data) {
    if (flags & FUSE_IOCTL_DIR) return -ENOTTY;
    unsigned dev = dev_of(fi);
    bool writable = (fi->fh & kWritable) != 0;
    if (cmd == kMemErase) return do_erase(dev, writable, (const uint8_t *)data);
    return do_ioctl(dev, writable, cmd, (uint8_t *)data);
}

const char kUsage[] =
    "usage: vexo-flashsim mount CHIP.img MOUNTDIR [--base 0xADDR] [--erase-size N] [--fis-offset N]\n"
    "                           [--fault SPEC]... [--log LOGFILE] [--pidfile FILE] [--foreground]\n"
    "                           [--watch-pid PID]\n";

struct MountArgs {
    const char *chip_path = nullptr;
    const char *mountdir = nullptr;
    const char *log_path = nullptr;
    const char *pidfile = nullptr;
    bool foreground = false;
    pid_t watch_pid = 0;
};

// --watch-pid: a thread that waits for the watched process to end and then
// stops the loop the way SIGTERM does (the handler of libfuse ends the
// loop, and the unmount follows), so a test harness that is killed
// outright leaves no mount behind.
struct Watcher {
    pthread_t thread{};
    pthread_t main_thread{};
    int pidfd = -1;
    int stop_fd[2] = {-1, -1};
    pid_t pid = 0;
    bool running = false;
};

void *watch_main(void *arg) {
    Watcher *w = (Watcher *)arg;
    for (;;) {
        struct pollfd p[2] = {{w->stop_fd[0], POLLIN, 0}, {w->pidfd, POLLIN, 0}};
        // Without pidfds, look every 200 ms.
        int n = poll(p, w->pidfd >= 0 ? 2 : 1, w->pidfd >= 0 ? -1 : 200);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && p[0].revents) return nullptr;
        bool gone = w->pidfd >= 0 ? (n > 0 && p[1].revents) : (kill(w->pid, 0) != 0 && errno == ESRCH);
        if (gone) {
            pthread_kill(w->main_thread, SIGTERM);
            return nullptr;
        }
    }
}

bool watcher_start(Watcher *w, pid_t pid) {
    w->pid = pid;
    w->main_thread = pthread_self();
    w->pidfd = (int)syscall(SYS_pidfd_open, pid, 0);    // close-on-exec by nature
    if (w->pidfd < 0 && errno != ENOSYS) return false;  // no such process
    if (pipe2(w->stop_fd, O_CLOEXEC) != 0) {
        if (w->pidfd >= 0) close(w->pidfd);
        return false;
    }
    // The thread must not take the signals meant for the loop.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    w->running = pthread_create(&w->thread, nullptr, watch_main, w) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!w->running) {
        close(w->stop_fd[0]);
        close(w->stop_fd[1]);
        if (w->pidfd >= 0) close(w->pidfd);
    }
    return w->running;
}

void watcher_stop(Watcher *w) {
    if (!w->running) return;
    char c = 0;
    ssize_t r = write(w->stop_fd[1], &c, 1);
    (void)r;
    pthread_join(w->thread, nullptr);
    close(w->stop_fd[0]);
    close(w->stop_fd[1]);
    if (w->pidfd >= 0) close(w->pidfd);
    w->running = false;
}

bool write_pidfile(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    char buf[32];
    int n = snprintf(buf, sizeof(buf), "%d\n", (int)getpid());
    bool ok = write(fd, buf, (size_t)n) == n;
    return close(fd) == 0 && ok;
}

// Tells the waiting parent how the mount went: '0', or '1' and a message.
void report(int fd, bool ok, const char *msg) {
    if (fd < 0) {
        if (!ok) fprintf(stderr, "mount: %s\n", msg);
        return;
    }
    char buf[512];
    int n = snprintf(buf, sizeof(buf), "%c%s", ok ? '0' : '1', msg);
    if (n > (int)sizeof(buf) - 1) n = (int)sizeof(buf) - 1;
    ssize_t w = write(fd, buf, (size_t)n);
    (void)w;
}

int serve(const MountArgs &ma, int ready_fd) {
    static const struct fuse_operations ops = [] {
        struct fuse_operations o;
        memset(&o, 0, sizeof(o));
        o.init = fs_init;
        o.getattr = fs_getattr;
        o.opendir = fs_opendir;
        o.readdir = fs_readdir;
        o.open = fs_open;
        o.truncate = fs_truncate;
        o.utimens = fs_utimens;
        o.fsync = fs_fsync;
        o.read = fs_read;
        o.write = fs_write;
        o.ioctl = fs_ioctl;
        return o;
    }();
    char opts[256];
    snprintf(opts, sizeof(opts), "fsname=vexo-flashsim,subtype=flashsim,default_permissions%s",
             geteuid() == 0 ? ",allow_other" : "");
    char arg0[] = "vexo-flashsim", arg1[] = "-o";
    char *fargv[] = {arg0, arg1, opts, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, fargv);
    struct fuse *f = fuse_new(&args, &ops, sizeof(ops), nullptr);
    fuse_opt_free_args(&args);
    if (!f) {
        report(ready_fd, false, "cannot set up FUSE");
        return 1;
    }
    if (fuse_mount(f, ma.mountdir) != 0) {
        fuse_destroy(f);
        report(ready_fd, false, "cannot mount (is /dev/fuse there, and are you root?)");
        return 1;
    }
    if (ma.pidfile && !write_pidfile(ma.pidfile)) {
        fuse_unmount(f);
        fuse_destroy(f);
        report(ready_fd, false, "cannot write the pid file");
        return 1;
    }
    struct fuse_session *se = fuse_get_session(f);
    if (fuse_set_signal_handlers(se) != 0) {
        fuse_unmount(f);
        fuse_destroy(f);
        if (ma.pidfile) unlink(ma.pidfile);
        report(ready_fd, false, "cannot set signal handlers");
        return 1;
    }
    Watcher watcher;
    if (ma.watch_pid > 0 && !watcher_start(&watcher, ma.watch_pid)) {
        // The process to follow is already gone (or no thread): do not serve.
        fuse_remove_signal_handlers(se);
        fuse_unmount(f);
        fuse_destroy(f);
        if (ma.pidfile) unlink(ma.pidfile);
        report(ready_fd, false, "the process to watch is gone");
        return 1;
    }
    if (ready_fd >= 0) {
        // Detach from the caller's terminal and directories before saying
        // the mount is ready.
        int cd = chdir("/");  // "/" is always there
        (void)cd;
        int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nul >= 0) {
            dup2(nul, 0);
            dup2(nul, 1);
            dup2(nul, 2);
            if (nul > 2) close(nul);
        }
        report(ready_fd, true, "");
        close(ready_fd);
    }
    int rc = fuse_loop(f);
    watcher_stop(&watcher);
    fuse_remove_signal_handlers(se);
    fuse_unmount(f);
    fuse_destroy(f);
    if (ma.pidfile) unlink(ma.pidfile);
    // A loop ended by a signal reports the signal number; only a negative
    // value is a failure.
    return rc >= 0 ? 0 : 1;
}

}  // namespace

int cmd_mount(int argc, char **argv) {
    GeometryArgs ga;
    MountArgs ma;
    FaultPlan plan;
    static const struct option opts[] = {{"base", required_argument, nullptr, kOptBase},
                                         {"erase-size", required_argument, nullptr, kOptEraseSize},
                                         {"fis-offset", required_argument, nullptr, kOptFisOffset},
                                         {"fault", required_argument, nullptr, 'f'},
                                         {"log", required_argument, nullptr, 'l'},
                                         {"pidfile", required_argument, nullptr, 'p'},
                                         {"foreground", no_argument, nullptr, 'd'},
                                         {"watch-pid", required_argument, nullptr, 'w'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    optind = 1;
    int c;
    std::string err;
    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        int taken = geometry_option("mount", c, optarg, &ga);
        if (taken < 0) return 2;
        if (taken > 0) continue;
        switch (c) {
            case 'f':
                if (!fault_parse(optarg, &plan, &err)) {
                    fprintf(stderr, "mount: %s\n", err.c_str());
                    return 2;
                }
                if (plan.kill && !in_own_pid_namespace()) {
                    fprintf(stderr,
                            "mount: kill:N stops every process of the PID namespace; "
                            "only allowed in a PID namespace of its own\n");
                    return 2;
                }
                break;
            case 'l':
                ma.log_path = optarg;
                break;
            case 'p':
                ma.pidfile = optarg;
                break;
            case 'd':
                ma.foreground = true;
                break;
            case 'w': {
                uint32_t v;
                if (!parse_u32(optarg, &v) || v == 0 || v > INT32_MAX) {
                    fprintf(stderr, "mount: bad --watch-pid '%s'\n", optarg);
                    return 2;
                }
                ma.watch_pid = (pid_t)v;
                break;
            }
            case 'h':
                return usage(kUsage, true);
            default:
                return usage(kUsage, false);
        }
    }
    if (optind + 2 != argc) return usage(kUsage, false);
    ma.chip_path = argv[optind];
    static char mountdir[PATH_MAX];
    if (!realpath(argv[optind + 1], mountdir)) {
        fprintf(stderr, "mount: '%s': %s\n", argv[optind + 1], strerror(errno));
        return 1;
    }
    ma.mountdir = mountdir;

    int chip_fd = open(ma.chip_path, O_RDWR | O_CLOEXEC);
    if (chip_fd < 0) {
        fprintf(stderr, "mount: cannot open '%s': %s\n", ma.chip_path, strerror(errno));
        return 1;
    }
    struct stat st;
    if (fstat(chip_fd, &st) != 0 || st.st_size < (off_t)kFisRecordSize) {
        fprintf(stderr, "mount: '%s' is no chip image\n", ma.chip_path);
        close(chip_fd);
        return 1;
    }
    size_t chip_size = (size_t)st.st_size;
    void *map = mmap(nullptr, chip_size, PROT_READ | PROT_WRITE, MAP_SHARED, chip_fd, 0);
    close(chip_fd);  // the mapping keeps the file
    if (map == MAP_FAILED) {
        fprintf(stderr, "mount: cannot map '%s': %s\n", ma.chip_path, strerror(errno));
        return 1;
    }
    auto fail = [&](const std::string &msg) {
        fprintf(stderr, "mount: %s\n", msg.c_str());
        munmap(map, chip_size);
        if (gSim.log_fd >= 0) close(gSim.log_fd);
        gSim.log_fd = -1;
        return 1;
    };
    gSim.chip = (uint8_t *)map;
    Geometry &g = ga.g;
    if (!chip_find_geometry(gSim.chip, chip_size, &g, ga.base_given, ga.erase_given, ga.fis_given, &err))
        return fail(err);
    if (g.erase_size == 0 || chip_size % g.erase_size)
        return fail(std::string(ma.chip_path) + ": chip size is not a whole number of erase blocks");
    std::vector<FisRecord> recs;
    chip_directory(gSim.chip, g, &recs);
    if (recs.empty()) return fail(std::string(ma.chip_path) + ": the FIS directory is empty");
    gSim.g = g;
    gSim.devs.clear();
    for (size_t i = 0; i < recs.size(); ++i) {
        const FisRecord &r = recs[i];
        uint64_t off = 0;
        if (!chip_window(g, r, &off)) return fail(std::string("FIS record \"") + r.name + "\" lies outside the chip");
        Device d;
        d.off = off;
        d.size = r.size;
        snprintf(d.name, sizeof(d.name), "mtd%u", (unsigned)(i % kFisMaxRecords));
        gSim.devs.push_back(d);
    }
    for (const auto &p : plan.part) {
        if (p.first >= gSim.devs.size()) return fail("a part: fault names a device the chip does not have");
    }
    gSim.faults = plan;
    gSim.locked.assign(chip_size / g.erase_size, 1);
    gSim.uid = getuid();
    gSim.gid = getgid();
    if (ma.log_path) {
        gSim.log_fd = open(ma.log_path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (gSim.log_fd < 0) return fail(std::string("cannot open the log '") + ma.log_path + "': " + strerror(errno));
    }
    if (ma.pidfile && ma.pidfile[0] != '/') {
        static char pid_abs[PATH_MAX];
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd)) ||
            (size_t)snprintf(pid_abs, sizeof(pid_abs), "%s/%s", cwd, ma.pidfile) >= sizeof(pid_abs))
            return fail("pid file path too long");
        ma.pidfile = pid_abs;
    }

    int rc;
    if (ma.foreground) {
        rc = serve(ma, -1);
    } else {
        int pfd[2];
        if (pipe2(pfd, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + strerror(errno));
        pid_t pid = fork();
        if (pid < 0) {
            close(pfd[0]);
            close(pfd[1]);
            return fail(std::string("fork: ") + strerror(errno));
        }
        if (pid == 0) {
            close(pfd[0]);
            setsid();
            rc = serve(ma, pfd[1]);
            msync(map, chip_size, MS_SYNC);
            _exit(rc);
        }
        close(pfd[1]);
        // Return only when the mount is there (or has failed), so callers
        // can use it right away.
        char buf[512];
        ssize_t n;
        do {
            n = read(pfd[0], buf, sizeof(buf) - 1);
        } while (n < 0 && errno == EINTR);
        close(pfd[0]);
        munmap(map, chip_size);
        if (gSim.log_fd >= 0) close(gSim.log_fd);
        if (n > 0 && buf[0] == '0') return 0;
        buf[n > 0 ? n : 0] = '\0';
        fprintf(stderr, "mount: %s\n", n > 1 ? buf + 1 : "the daemon died before the mount was ready");
        int status;
        waitpid(pid, &status, 0);
        return 1;
    }
    msync(map, chip_size, MS_SYNC);
    munmap(map, chip_size);
    if (gSim.log_fd >= 0) close(gSim.log_fd);
    return rc;
}

}  // namespace flashsim
