// vexo-faultexec: run a program with chosen system calls failing.
//
//   vexo-faultexec [--fail SYSCALL[:ARG0[:ARG1...]]=ERRNO]... [--ignore SIGNAL]...
//                  [--commit-log FILE] [--kill-at N] [--count-from TEXT]
//                  [--] PROGRAM [ARG]...
//
// SYSCALL is a name known to libseccomp for this machine ("mount", "semop")
// or a raw number (405: the appliance kernel's vendor call, which does not
// exist elsewhere). With ":ARG0" only calls whose first argument equals that
// value (decimal or 0x hex) fail; further ":ARGn" (up to all six) must match
// too, so "405:1:0:0:0:0:0" fails only a call made with every argument
// given; the others run normally. ERRNO is a name ("EIO") or a number; 0
// makes the call return 0 without running it, which stands in for a vendor
// call that succeeds.
//
// --ignore SIGNAL (a name without "SIG", such as "CHLD", or a number) starts
// the program with that signal ignored, as a caller that ignores it would:
// an ignored disposition survives exec, where a shell's "trap ''" may not
// (busybox ash catches SIGCHLD itself, and a caught signal is reset).
// Every other signal starts with its default disposition and none is
// blocked, whatever the caller had: a test run from a background job or
// under nohup (SIGINT, SIGQUIT or SIGHUP ignored) starts the program as a
// boot script would.
//
// Method: a seccomp filter (libseccomp) that answers the chosen calls with
// SECCOMP_RET_ERRNO is loaded just before execvp. The filter is inherited by
// every child, so the program's shells and tools see the same faults. The
// launcher's own execve therefore must not be among them.
//
// --commit-log FILE and --kill-at N make the launcher a supervisor of the
// run's commit points: the calls after which a crash leaves the files other
// than before (rename, renameat, renameat2, unlink, unlinkat, rmdir) and the
// starts of programs (execve, execveat), which may change files themselves.
// Every process the program starts counts into one sequence. --commit-log
// appends a line "N CALL PATH [PATH]" per point; --kill-at N kills every
// process of the run with SIGKILL while the Nth call waits to be made, so
// that call and everything after it never happen, as with a power cut just
// before it. --count-from TEXT starts the count at the first point whose
// path holds TEXT (that point is 1; earlier ones are neither logged nor
// counted), for a run whose first part makes a number of calls that
// depends on timing (an update polling its unpacker).
//
// Method: the filter answers those calls with SECCOMP_RET_USER_NOTIF; the
// launcher forks, the child loads the filter and hands its notification
// descriptor to the parent over a socket pair, then execs the program. The
// parent (a child subreaper, so programs left behind by their parent stay
// its descendants) counts each notification, lets the call go on, or at the
// chosen point kills the run: it walks /proc for every descendant and kills
// them until none is left. It exits when the program and every descendant
// have ended. The program's own start is not counted.
//
// Exit status: the program's (we exec it; as supervisor, its exit status, or
// 128 + the signal that ended it); 137 when --kill-at killed the run; 125 for
// a usage or filter error, 126/127 when the program cannot be run.

#include <cerrno>
#include <csignal>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum : int { MAX_ARGS = 6 };

struct Fault {
    int syscall_nr;
    int nargs;  // leading arguments that must match
    uint64_t args[MAX_ARGS];
    int err;
};

struct ErrnoName {
    const char *name;
    int value;
};

#define E(x) \
    { #x, x }
const ErrnoName kErrnos[] = {
    E(EPERM),        E(ENOENT),     E(ESRCH),   E(EINTR),        E(EIO),       E(ENXIO),     E(E2BIG),       E(ENOEXEC),
    E(EBADF),        E(ECHILD),     E(EAGAIN),  E(ENOMEM),       E(EACCES),    E(EFAULT),    E(ENOTBLK),     E(EBUSY),
    E(EEXIST),       E(EXDEV),      E(ENODEV),  E(ENOTDIR),      E(EISDIR),    E(EINVAL),    E(ENFILE),      E(EMFILE),
    E(ENOTTY),       E(ETXTBSY),    E(EFBIG),   E(ENOSPC),       E(ESPIPE),    E(EROFS),     E(EMLINK),      E(EPIPE),
    E(EDOM),         E(ERANGE),     E(EDEADLK), E(ENAMETOOLONG), E(ENOLCK),    E(ENOSYS),    E(ENOTEMPTY),   E(ELOOP),
    E(ENOMSG),       E(EIDRM),      E(ENODATA), E(ETIME),        E(EOVERFLOW), E(EILSEQ),    E(EOPNOTSUPP),  E(ENOTSUP),
    E(ETIMEDOUT),    E(ECANCELED),  E(EDQUOT),  E(ESTALE),       E(EUCLEAN),   E(ENOMEDIUM), E(EWOULDBLOCK), E(EBADMSG),
    E(ECONNREFUSED), E(EADDRINUSE),
};
#undef E

void usage() {
    fputs(
        "usage: vexo-faultexec [--fail SYSCALL[:ARG0[:ARG1...]]=ERRNO]... [--ignore SIGNAL]...\n"
        "                      [--commit-log FILE] [--kill-at N] [--count-from TEXT] [--] PROGRAM [ARG]...\n"
        "  SYSCALL: name or number; ARGn: fail only when the arguments from the first on equal them;\n"
        "  ERRNO: name (EIO) or number; 0 makes the call succeed without running;\n"
        "  SIGNAL: name without SIG (CHLD) or number, ignored when the program starts.\n"
        "  --commit-log FILE: one line per rename, unlink, rmdir or program start of the run;\n"
        "  --kill-at N: kill the whole run just before the Nth of them (exit status 137);\n"
        "  --count-from TEXT: count from the first of them whose path holds TEXT.\n",
        stderr);
}

bool parse_u64(const char *s, uint64_t *out) {
    if (!*s) return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, 0);
    if (errno || *end) return false;
    *out = v;
    return true;
}

bool parse_errno(const char *s, int *out) {
    for (const ErrnoName &e : kErrnos) {
        if (strcmp(s, e.name) == 0) {
            *out = e.value;
            return true;
        }
    }
    uint64_t v;
    // SECCOMP_RET_DATA holds 16 bits; errno values stay far below that.
    if (parse_u64(s, &v) && v <= 4095) {
        *out = (int)v;
        return true;
    }
    return false;
}

bool parse_fault(const char *spec, Fault *f) {
    const char *eq = strrchr(spec, '=');
    if (!eq || eq == spec) return false;
    char call[64];
    size_t call_len = (size_t)(eq - spec);
    if (call_len >= sizeof call) return false;
    memcpy(call, spec, call_len);
    call[call_len] = '\0';

    f->nargs = 0;
    char *colon = strchr(call, ':');
    if (colon) {
        *colon = '\0';
        char *p = colon + 1;
        for (;;) {
            char *next = strchr(p, ':');
            if (next) *next = '\0';
            if (f->nargs == MAX_ARGS || !parse_u64(p, &f->args[f->nargs])) return false;
            ++f->nargs;
            if (!next) break;
            p = next + 1;
        }
    }
    uint64_t nr;
    if (parse_u64(call, &nr)) {
        if (nr > 0xFFFF) return false;
        f->syscall_nr = (int)nr;
    } else {
        f->syscall_nr = seccomp_syscall_resolve_name(call);
        if (f->syscall_nr == __NR_SCMP_ERROR) {
            fprintf(stderr, "vexo-faultexec: unknown system call '%s'\n", call);
            return false;
        }
        if (f->syscall_nr < 0) {
            fprintf(stderr, "vexo-faultexec: '%s' is not a system call of this machine\n", call);
            return false;
        }
    }
    return parse_errno(eq + 1, &f->err);
}

bool parse_signal(const char *s, int *out) {
    struct SignalName {
        const char *name;
        int value;
    };
    static const SignalName kSignals[] = {{"CHLD", SIGCHLD}, {"PIPE", SIGPIPE}, {"HUP", SIGHUP},
                                          {"INT", SIGINT},   {"TERM", SIGTERM}, {"ALRM", SIGALRM}};
    for (const SignalName &n : kSignals) {
        if (strcmp(s, n.name) == 0) {
            *out = n.value;
            return true;
        }
    }
    uint64_t v;
    if (parse_u64(s, &v) && v >= 1 && v < (uint64_t)NSIG && v != SIGKILL && v != SIGSTOP) {
        *out = (int)v;
        return true;
    }
    return false;
}

// ------------------------------------------------------------ commit points

struct CommitCall {
    int nr;
    int path_args[2];  // argument indices of the paths, -1 for none
};

const CommitCall kCommitCalls[] = {
    {SCMP_SYS(rename), {0, 1}},  {SCMP_SYS(renameat), {1, 3}},  {SCMP_SYS(renameat2), {1, 3}},
    {SCMP_SYS(unlink), {0, -1}}, {SCMP_SYS(unlinkat), {1, -1}}, {SCMP_SYS(rmdir), {0, -1}},
    {SCMP_SYS(execve), {0, -1}}, {SCMP_SYS(execveat), {1, -1}},
};

const CommitCall *commit_call(int nr) {
    for (const CommitCall &c : kCommitCalls) {
        if (c.nr == nr) {
            return &c;
        }
    }
    return nullptr;
}

bool is_exec(int nr) { return nr == SCMP_SYS(execve) || nr == SCMP_SYS(execveat); }

// A NUL-terminated string of another process, read page by page so that an
// unmapped page after the string does not lose what came before it.
std::string read_string(pid_t pid, uint64_t addr) {
    std::string out;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/mem", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "?";
    }
    const uint64_t page = 4096;
    while (out.size() < 4096) {
        char buf[4096];
        size_t want = (size_t)(page - (addr % page));
        ssize_t got = pread(fd, buf, want, (off_t)addr);
        if (got <= 0) {
            break;
        }
        size_t len = strnlen(buf, (size_t)got);
        out.append(buf, len);
        if (len < (size_t)got) {
            break;
        }
        addr += (uint64_t)got;
    }
    close(fd);
    return out;
}

// Host pids of every live process below `top` (zombies left out).
std::vector<pid_t> descendants(pid_t top) {
    std::vector<std::pair<pid_t, pid_t>> links;  // (pid, ppid)
    std::vector<pid_t> zombies;
    DIR *d = opendir("/proc");
    if (!d) {
        return {};
    }
    while (struct dirent *e = readdir(d)) {
        char *end;
        long pid = strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) {
            continue;
        }
        char path[64], stat[512];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) {
            continue;
        }
        stat[n] = '\0';
        const char *rp = strrchr(stat, ')');
        char state;
        int ppid;
        if (!rp || sscanf(rp + 1, " %c %d", &state, &ppid) != 2) {
            continue;
        }
        links.emplace_back((pid_t)pid, (pid_t)ppid);
        if (state == 'Z' || state == 'X') {
            zombies.push_back((pid_t)pid);
        }
    }
    closedir(d);
    std::vector<pid_t> out{top};
    for (size_t i = 0; i < out.size(); ++i) {
        for (const auto &l : links) {
            if (l.second == out[i]) {
                out.push_back(l.first);
            }
        }
    }
    out.erase(out.begin());
    std::vector<pid_t> live;
    for (pid_t p : out) {
        bool z = false;
        for (pid_t q : zombies) {
            z = z || q == p;
        }
        if (!z) {
            live.push_back(p);
        }
    }
    return live;
}

void reap_all_nowait() {
    while (waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
    }
}

// The power cut: nothing of the run goes on, whatever session or process
// group each program put itself in.
void kill_run() {
    for (;;) {
        std::vector<pid_t> live = descendants(getpid());
        if (live.empty()) {
            break;
        }
        for (pid_t p : live) {
            kill(p, SIGKILL);
        }
        reap_all_nowait();
        usleep(1000);
    }
    while (waitpid(-1, nullptr, __WALL) > 0 || errno == EINTR) {
    }
}

// One byte with room for one descriptor, as sendmsg and recvmsg take it.
struct FdMessage {
    char byte = 0;
    struct iovec iov {};
    struct msghdr msg {};
    // Last: the control header ends in a flexible array.
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } u{};
    FdMessage() {
        iov = {&byte, 1};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = u.buf;
        msg.msg_controllen = sizeof u.buf;
    }
    FdMessage(const FdMessage &) = delete;
    FdMessage &operator=(const FdMessage &) = delete;
};

bool send_fd(int sock, int fd) {
    FdMessage m;
    struct cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(sock, &m.msg, 0) == 1;
}

int recv_fd(int sock) {
    FdMessage m;
    if (recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC) != 1) {
        return -1;
    }
    struct cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd;
    memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// The program's path as execv needs it: a name without "/" is looked up in
// PATH here, so the child makes exactly one execve, the one not counted.
std::string program_path(const char *prog) {
    if (strchr(prog, '/')) {
        return prog;
    }
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string cand = (end > start ? dirs.substr(start, end - start) : ".") + "/" + prog;
        if (access(cand.c_str(), X_OK) == 0) {
            return cand;
        }
        start = end + 1;
    }
    return prog;
}

struct Supervision {
    const char *log;   // commit log path or null
    long kill_at;      // 0: never
    const char *from;  // count from the first point whose path holds it (null: from the start)
};

// Serves the notifications until the program and all its descendants ended.
int supervise(pid_t child, int nfd, const Supervision &sv) {
    int logfd = -1;
    if (sv.log) {
        logfd = open(sv.log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (logfd < 0) {
            fprintf(stderr, "vexo-faultexec: cannot open %s: %s\n", sv.log, strerror(errno));
        }
    }
    struct seccomp_notif *req = nullptr;
    struct seccomp_notif_resp *resp = nullptr;
    if (seccomp_notify_alloc(&req, &resp) != 0) {
        fputs("vexo-faultexec: seccomp_notify_alloc failed\n", stderr);
        kill_run();
        return 125;
    }
    int status = 0;
    bool child_done = false, first = true, hup = false, started = false;
    long n = 0;
    for (;;) {
        int st;
        pid_t w;
        while ((w = waitpid(-1, &st, WNOHANG | __WALL)) > 0) {
            if (w == child) {
                child_done = true;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        if (w < 0 && errno == ECHILD) {
            break;
        }
        if (hup) {
            // No process holds the filter any more: only reaping is left.
            if (waitpid(-1, &st, __WALL) == child) {
                child_done = true;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            continue;
        }
        struct pollfd p = {nfd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }
        if (!(p.revents & POLLIN)) {
            hup = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            continue;
        }
        memset(req, 0, sizeof *req);  // the kernel takes only a zeroed record
        if (seccomp_notify_receive(nfd, req) != 0) {
            continue;  // the caller died meanwhile
        }
        bool counted = !(first && req->pid == (uint32_t)child && is_exec(req->data.nr));
        first = false;
        std::string paths;
        if (counted && (logfd >= 0 || (sv.from && !started))) {
            const CommitCall *c = commit_call(req->data.nr);
            for (int k = 0; c && k < 2; ++k) {
                if (c->path_args[k] >= 0) {
                    paths += " " + read_string((pid_t)req->pid, req->data.args[c->path_args[k]]);
                }
            }
        }
        if (counted && sv.from && !started) {
            started = paths.find(sv.from) != std::string::npos;
            counted = started;
        }
        if (counted) {
            ++n;
            if (logfd >= 0) {
                char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, req->data.nr);
                std::string line = std::to_string(n) + " " + (name ? name : "?") + paths + "\n";
                free(name);
                (void)!write(logfd, line.data(), line.size());
            }
            if (n == sv.kill_at) {
                kill_run();
                fprintf(stderr, "vexo-faultexec: killed before commit point %ld\n", n);
                seccomp_notify_free(req, resp);
                return 137;
            }
        }
        memset(resp, 0, sizeof *resp);
        resp->id = req->id;
        resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        (void)seccomp_notify_respond(nfd, resp);
    }
    seccomp_notify_free(req, resp);
    (void)child_done;
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<Fault> faults;
    std::vector<int> ignored;
    Supervision sv{nullptr, 0, nullptr};
    int i = 1;
    for (; i < argc; ++i) {
        const char *a = argv[i];
        const char *spec = nullptr;
        if (strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            usage();
            return 0;
        }
        if (strcmp(a, "--ignore") == 0) {
            int sig;
            if (i + 1 >= argc || !parse_signal(argv[i + 1], &sig)) {
                fprintf(stderr, "vexo-faultexec: bad signal '%s'\n", i + 1 < argc ? argv[i + 1] : "");
                return 125;
            }
            ++i;
            ignored.push_back(sig);
            continue;
        }
        if (strcmp(a, "--count-from") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                usage();
                return 125;
            }
            sv.from = argv[++i];
            continue;
        }
        if (strcmp(a, "--commit-log") == 0 || strcmp(a, "--kill-at") == 0) {
            if (i + 1 >= argc) {
                usage();
                return 125;
            }
            const char *v = argv[++i];
            if (a[2] == 'c') {
                sv.log = v;
            } else {
                uint64_t n;
                if (!parse_u64(v, &n) || n == 0 || n > 1000000000) {
                    fprintf(stderr, "vexo-faultexec: bad commit point '%s'\n", v);
                    return 125;
                }
                sv.kill_at = (long)n;
            }
            continue;
        }
        if (strcmp(a, "--fail") == 0) {
            if (i + 1 >= argc) {
                usage();
                return 125;
            }
            spec = argv[++i];
        } else if (strncmp(a, "--fail=", 7) == 0) {
            spec = a + 7;
        } else if (a[0] == '-') {
            fprintf(stderr, "vexo-faultexec: unknown option '%s'\n", a);
            usage();
            return 125;
        } else {
            break;
        }
        Fault f{};
        if (!parse_fault(spec, &f)) {
            fprintf(stderr, "vexo-faultexec: bad fault '%s'\n", spec);
            return 125;
        }
        faults.push_back(f);
    }
    if (i >= argc) {
        usage();
        return 125;
    }

    const bool commits = sv.log || sv.kill_at > 0 || sv.from;
    scmp_filter_ctx ctx = nullptr;
    if (!faults.empty() || commits) {
        ctx = seccomp_init(SCMP_ACT_ALLOW);
        if (!ctx) {
            fputs("vexo-faultexec: seccomp_init failed\n", stderr);
            return 125;
        }
        for (const Fault &f : faults) {
            struct scmp_arg_cmp cmp[MAX_ARGS];
            for (int n = 0; n < f.nargs; ++n) {
                cmp[n] = scmp_arg_cmp{(unsigned)n, SCMP_CMP_EQ, (scmp_datum_t)f.args[n], 0};
            }
            int rc = seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO((uint32_t)f.err), f.syscall_nr, (unsigned)f.nargs, cmp);
            if (rc != 0) {
                fprintf(stderr, "vexo-faultexec: cannot add the rule for call %d: %s\n", f.syscall_nr, strerror(-rc));
                seccomp_release(ctx);
                return 125;
            }
        }
        for (const CommitCall &c : kCommitCalls) {
            int rc = commits ? seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, c.nr, 0) : 0;
            if (rc != 0 && rc != -EEXIST) {
                fprintf(stderr, "vexo-faultexec: cannot add the rule for call %d: %s\n", c.nr, strerror(-rc));
                seccomp_release(ctx);
                return 125;
            }
        }
    }
    int sock[2] = {-1, -1};
    pid_t child = -1;
    if (commits) {
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
            fprintf(stderr, "vexo-faultexec: cannot set up the supervisor: %s\n", strerror(errno));
            return 125;
        }
        child = fork();
        if (child < 0) {
            fprintf(stderr, "vexo-faultexec: fork: %s\n", strerror(errno));
            return 125;
        }
        if (child > 0) {
            seccomp_release(ctx);
            close(sock[1]);
            int nfd = recv_fd(sock[0]);
            close(sock[0]);
            if (nfd < 0) {
                kill_run();
                fputs("vexo-faultexec: the program's filter did not come\n", stderr);
                return 125;
            }
            return supervise(child, nfd, sv);
        }
        close(sock[0]);
    }
    if (ctx) {
        int rc = seccomp_load(ctx);
        if (rc == 0 && commits) {
            int nfd = seccomp_notify_fd(ctx);
            rc = (nfd >= 0 && send_fd(sock[1], nfd)) ? 0 : -EIO;
            close(nfd);
            close(sock[1]);
        }
        seccomp_release(ctx);
        if (rc != 0) {
            fprintf(stderr, "vexo-faultexec: cannot load the filter: %s\n", strerror(-rc));
            _exit(125);
        }
    }
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa;
        if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
            signal(sig, SIG_DFL);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : ignored) {
        if (signal(sig, SIG_IGN) == SIG_ERR) {
            fprintf(stderr, "vexo-faultexec: cannot ignore signal %d: %s\n", sig, strerror(errno));
            return 125;
        }
    }
    if (commits) {
        // One execve only: the supervisor does not count the program's start.
        std::string prog = program_path(argv[i]);
        execv(prog.c_str(), argv + i);
    } else {
        execvp(argv[i], argv + i);
    }
    int e = errno;
    fprintf(stderr, "vexo-faultexec: cannot run %s: %s\n", argv[i], strerror(e));
    return e == ENOENT ? 127 : 126;
}
