// vexo-faultexec: run a program with chosen system calls failing.
//
//   vexo-faultexec [--fail SYSCALL[:ARG0]=ERRNO]... [--] PROGRAM [ARG]...
//
// SYSCALL is a name known to libseccomp for this machine ("mount", "semop")
// or a raw number (405: the appliance kernel's vendor call, which does not
// exist elsewhere). With ":ARG0" only calls whose first argument equals that
// value (decimal or 0x hex) fail; the others run normally. ERRNO is a name
// ("EIO") or a number; 0 makes the call return 0 without running it, which
// stands in for a vendor call that succeeds.
//
// Method: a seccomp filter (libseccomp) that answers the chosen calls with
// SECCOMP_RET_ERRNO is loaded just before execvp. The filter is inherited by
// every child, so the program's shells and tools see the same faults. The
// launcher's own execve therefore must not be among them.
//
// Exit status: the program's (we exec it); 125 for a usage or filter error,
// 126/127 when the program cannot be run.

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <seccomp.h>
#include <unistd.h>
#include <vector>

namespace {

struct Fault {
    int syscall_nr;
    bool match_arg0;
    uint64_t arg0;
    int err;
};

struct ErrnoName {
    const char *name;
    int value;
};

#define E(x) {#x, x}
const ErrnoName kErrnos[] = {
    E(EPERM),   E(ENOENT),  E(ESRCH),     E(EINTR),        E(EIO),       E(ENXIO),      E(E2BIG),
    E(ENOEXEC), E(EBADF),   E(ECHILD),    E(EAGAIN),       E(ENOMEM),    E(EACCES),     E(EFAULT),
    E(ENOTBLK), E(EBUSY),   E(EEXIST),    E(EXDEV),        E(ENODEV),    E(ENOTDIR),    E(EISDIR),
    E(EINVAL),  E(ENFILE),  E(EMFILE),    E(ENOTTY),       E(ETXTBSY),   E(EFBIG),      E(ENOSPC),
    E(ESPIPE),  E(EROFS),   E(EMLINK),    E(EPIPE),        E(EDOM),      E(ERANGE),     E(EDEADLK),
    E(ENAMETOOLONG),        E(ENOLCK),    E(ENOSYS),       E(ENOTEMPTY), E(ELOOP),      E(ENOMSG),
    E(EIDRM),   E(ENODATA), E(ETIME),     E(EOVERFLOW),    E(EILSEQ),    E(EOPNOTSUPP), E(ENOTSUP),
    E(ETIMEDOUT),           E(ECANCELED), E(EDQUOT),       E(ESTALE),    E(EUCLEAN),    E(ENOMEDIUM),
    E(EWOULDBLOCK),         E(EBADMSG),   E(ECONNREFUSED), E(EADDRINUSE),
};
#undef E

void usage() {
    fputs("usage: vexo-faultexec [--fail SYSCALL[:ARG0]=ERRNO]... [--] PROGRAM [ARG]...\n"
          "  SYSCALL: name or number; ARG0: fail only when the first argument equals it;\n"
          "  ERRNO: name (EIO) or number; 0 makes the call succeed without running.\n",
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

    f->match_arg0 = false;
    char *colon = strchr(call, ':');
    if (colon) {
        *colon = '\0';
        if (!parse_u64(colon + 1, &f->arg0)) return false;
        f->match_arg0 = true;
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

}  // namespace

int main(int argc, char **argv) {
    std::vector<Fault> faults;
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
            int rc;
            if (f.match_arg0)
                rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO((uint32_t)f.err), f.syscall_nr, 1,
                                      SCMP_A0(SCMP_CMP_EQ, (scmp_datum_t)f.arg0));
            else
                rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO((uint32_t)f.err), f.syscall_nr, 0);
            if (rc != 0) {
                fprintf(stderr, "vexo-faultexec: cannot add the rule for call %d: %s\n", f.syscall_nr,
                        strerror(-rc));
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
    execvp(argv[i], argv + i);
    int e = errno;
    fprintf(stderr, "vexo-faultexec: cannot run %s: %s\n", argv[i], strerror(e));
    return e == ENOENT ? 127 : 126;
}
