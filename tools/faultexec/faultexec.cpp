// vexo-faultexec: run a program with chosen system calls failing.
//
//   vexo-faultexec [--fail SYSCALL[:ARG0[:ARG1...]]=ERRNO]... [--ignore SIGNAL]...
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
// Exit status: the program's (we exec it); 125 for a usage or filter error,
// 126/127 when the program cannot be run.

#include <cerrno>
#include <csignal>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <seccomp.h>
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
        "usage: vexo-faultexec [--fail SYSCALL[:ARG0[:ARG1...]]=ERRNO]... [--ignore SIGNAL]... [--] PROGRAM "
        "[ARG]...\n"
        "  SYSCALL: name or number; ARGn: fail only when the arguments from the first on equal them;\n"
        "  ERRNO: name (EIO) or number; 0 makes the call succeed without running;\n"
        "  SIGNAL: name without SIG (CHLD) or number, ignored when the program starts.\n",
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

}  // namespace

int main(int argc, char **argv) {
    std::vector<Fault> faults;
    std::vector<int> ignored;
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

    if (!faults.empty()) {
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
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
        int rc = seccomp_load(ctx);
        seccomp_release(ctx);
        if (rc != 0) {
            fprintf(stderr, "vexo-faultexec: cannot load the filter: %s\n", strerror(-rc));
            return 125;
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
    execvp(argv[i], argv + i);
    int e = errno;
    fprintf(stderr, "vexo-faultexec: cannot run %s: %s\n", argv[i], strerror(e));
    return e == ENOENT ? 127 : 126;
}
