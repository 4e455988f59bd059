// The boot lock's semaphore set: created free by the first user, opened as it
// is by later ones, and never left behind held when its initial value cannot
// be set. Each case runs in a child with its own IPC namespace (so the
// machine's own set under the key is never touched); the failing SETVAL is a
// seccomp filter in a grandchild that answers only that semctl command with
// EIO, so the removal that follows still runs.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "vexo_boot.h"

namespace {

enum : int {
    CHILD_SKIP = 250,  // exit status of a child that cannot set up the case
    NO_SET = -1,       // no semaphore set before the case
};

union semun_arg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

#define CHECK(cond)                                                                          \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(stderr, "%s:%d check failed: %s (errno %d)\n", __FILE__, __LINE__, #cond, \
                    errno);                                                                  \
            return __LINE__ % 200 + 1;                                                       \
        }                                                                                    \
    } while (0)

// Runs body in a forked child; returns its exit status (0: all checks held).
int in_child(const std::function<int()> &body) {
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = body();
        fflush(stderr);
        _exit(rc);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) {
        return 1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

bool own_ipc_namespace() {
    return unshare(CLONE_NEWIPC) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWIPC) == 0;
}

// From now on semctl with command cmd fails with err in this process; every
// other call runs. False when seccomp is not available.
bool fail_semctl_command(int cmd, int err) {
#ifdef __NR_semctl
    struct sock_filter prog[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_semctl, 0, 4),
        // Low word of the command (little-endian); 32-bit libcs may add IPC_64.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xff),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)cmd, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((uint32_t)err & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog fprog = {(unsigned short)(sizeof(prog) / sizeof(prog[0])), prog};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
#else
    (void)cmd;
    (void)err;
    return false;
#endif
}

int set_value(int id) {
    return semctl(id, 0, GETVAL);
}

TEST(BootLock, SemaphoreSetIsNeverLeftHeldByItsCreation) {
    struct Case {
        const char *what;
        int existing;     // value of a set made before the call, or NO_SET
        bool failSetval;  // the initial SETVAL fails with EIO
        int result;       // of VEXOBootSemGet
        int valueAfter;   // of the set after the call, or NO_SET: no set
    } cases[] = {
        {"first user creates the set free", NO_SET, false, 1, 1},
        {"a held set is opened as it is", 0, false, 1, 0},
        {"a free set is opened as it is", 1, false, 1, 1},
        {"failed initial value removes the set", NO_SET, true, 0, NO_SET},
    };
    for (const auto &c : cases) {
        int rc = in_child([&c]() -> int {
            if (!own_ipc_namespace()) {
                return CHILD_SKIP;
            }
            if (c.existing != NO_SET) {
                int id = semget((key_t)VEXO_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
                CHECK(id >= 0);
                union semun_arg arg;
                arg.val = c.existing;
                CHECK(semctl(id, 0, SETVAL, arg) == 0);
            }
            int got = in_child([&c]() -> int {
                if (c.failSetval && !fail_semctl_command(SETVAL, EIO)) {
                    return CHILD_SKIP;
                }
                int id = -1;
                CHECK(VEXOBootSemGet(&id) == c.result);
                int now = semget((key_t)VEXO_BOOT_SEM_KEY, 1, 0666);
                if (c.valueAfter == NO_SET) {
                    CHECK(now < 0 && errno == ENOENT);
                } else {
                    CHECK(now >= 0 && now == id);
                    CHECK(set_value(now) == c.valueAfter);
                }
                return 0;
            });
            if (got != 0) {
                return got;
            }
            if (c.failSetval) {
                // The next user, without the fault, creates a free set and
                // takes the lock at once.
                int id = -1;
                CHECK(VEXOBootSemGet(&id) == 1);
                CHECK(set_value(id) == 1);
                struct sembuf op = {0, -1, (short)(IPC_NOWAIT | SEM_UNDO)};
                CHECK(semop(id, &op, 1) == 0);
            }
            return 0;
        });
        if (rc == CHILD_SKIP) {
            GTEST_SKIP() << c.what << ": no private IPC namespace or no seccomp here";
        }
        EXPECT_EQ(rc, 0) << c.what;
    }
}

}  // namespace
