// The boot lock. Every program that mounts the disk boot partition at
// "/tmp/bootmnt" first takes a System V semaphore (value 1 = free) and, on
// disk-boot appliances, raises the kernel's install flag for as long as it
// holds the partition. Both semaphore operations carry SEM_UNDO so that the
// kernel hands the lock back when a holder dies, SIGKILL included.
//
// The process remembers whether its wait succeeded and whether it raised the
// install flag, and only gives back what it took: a post without a matching
// wait would raise the semaphore to 2 and let two programs in at once, and a
// "0" without a matching "1" would lower a counter another holder raised.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vexo_boot.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

const char kModule[] = "boot_lock";

union semun_arg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// What this process holds at the moment.
bool gSemHeld = false;
bool gInstallFlagRaised = false;

// Writes one character to the install flag; returns 1, 0 when the file cannot
// be opened, -1 when the byte is not written.
int write_install_flag(char value) {
    VLIBCFdGuard fd(open(VEXO_INSTALL_FLAG_FILE, O_RDWR | O_CLOEXEC));
    if (fd.fd < 0) {
        return 0;
    }
    ssize_t n;
    do {
        n = write(fd.fd, &value, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? 1 : -1;
}

// How long the wait for the boot lock may take. The semaphore's key and
// mode are shared with the appliance's other programs, so any local user
// can create it first and never post it; an unbounded wait would stall
// every disk update for ever.
enum : int { BOOT_LOCK_WAIT_SEC = 30 };

// One operation on semaphore 0 with SEM_UNDO; a wait (delta < 0) gives up
// after BOOT_LOCK_WAIT_SEC with EAGAIN.
int sem_op(int semid, short delta) {
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += BOOT_LOCK_WAIT_SEC;
    int rc;
    for (;;) {
        struct timespec now, left;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = deadline.tv_sec - now.tv_sec;
        left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0) {
            left.tv_sec = 0;
            left.tv_nsec = 0;
        }
        rc = semtimedop(semid, &op, 1, &left);
        if (rc == 0 || errno != EINTR) {
            break;
        }
    }
    return rc;
}

}  // namespace

int VEXOBootSemGet(int *pId) {
    if (pId == nullptr) {
        return 0;
    }
    int id = semget(static_cast<key_t>(VEXO_BOOT_SEM_KEY), 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        union semun_arg arg;
        arg.val = 1;
        if (semctl(id, 0, SETVAL, arg) < 0) {
            // A new set starts at 0, which reads as "held": left behind, it
            // would keep every later user waiting for a post that never
            // comes. Without it the next caller creates the set afresh.
            int err = errno;
            if (semctl(id, 0, IPC_RMID) < 0) {
                VLOGF_AS(LOG_ERR, kModule, "failed to remove semaphore set %d (errno %d)", id, errno);
            }
            errno = err;
            return 0;
        }
        *pId = id;
        return 1;
    }
    if (errno != EEXIST) {
        return 0;
    }
    id = semget(static_cast<key_t>(VEXO_BOOT_SEM_KEY), 1, 0666);
    if (id < 0) {
        return 0;
    }
    *pId = id;
    return 1;
}

int VEXOBootSemPost(void) {
    int semid = -1;
    if (VEXOBootSemGet(&semid) == 0) {
        VLOGT(LOG_ERR, "VEXOBootSemGet fail\n");
        return 0;
    }
    if (sem_op(semid, 1) < 0) {
        VLOGT(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        return 0;
    }
    return 1;
}

int VEXOBootLockRelease(void) {
    int ret = 1;
    if (gInstallFlagRaised && VEXOIsUSBBoot() != 0) {
        int rc = write_install_flag('0');
        if (rc == 0) {
            VLOGF_AS(LOG_ERR, kModule, "failed to open %s", VEXO_INSTALL_FLAG_FILE);
            ret = 0;
        } else if (rc < 0) {
            VLOGF_AS(LOG_ERR, kModule, "failed to dec refcnt on %s", VEXO_INSTALL_FLAG_FILE);
            ret = 0;
        } else {
            gInstallFlagRaised = false;
        }
    }
    if (gSemHeld) {
        if (VEXOBootSemPost() == 0) {
            VLOGT(LOG_ERR, "Signal fail");
        } else {
            gSemHeld = false;
        }
    }
    return ret;
}

int VEXOBootLockSet(const char *szDevice, int blUnlock) {
    if (szDevice == nullptr) {
        szDevice = VEXO_BOOT_DEVICE;
    }
    if (blUnlock != 1) {
        // A planted symlink must not redirect the unmount either.
        umount2(VEXO_BOOT_MOUNT, UMOUNT_NOFOLLOW);
        VEXOBootLockRelease();
        return 0;
    }

    int semid = -1;
    if (VEXOBootSemGet(&semid) == 0) {
        VLOGT(LOG_ERR, "VEXOBootSemGet fail\n");
        VLOGT(LOG_ERR, "Wait fail");
    } else if (!gSemHeld && sem_op(semid, -1) < 0) {
        int err = errno;
        VLOGT(LOG_ERR, "semop fail semid %d errno %d\n", semid, err);
        VLOGT(LOG_ERR, "Wait fail");
        if (err == EAGAIN) {
            // Held past the bound: whoever holds it is still at work on the
            // partition (or never lets go); going on without it would
            // write under them.
            return -1;
        }
    } else {
        gSemHeld = true;
        if (VEXOIsUSBBoot() != 0 && !gInstallFlagRaised) {
            int rc = write_install_flag('1');
            if (rc == 1) {
                gInstallFlagRaised = true;
            } else {
                if (rc == 0) {
                    VLOGF_AS(LOG_ERR, kModule, "failed to open %s", VEXO_INSTALL_FLAG_FILE);
                } else {
                    VLOGF_AS(LOG_ERR, kModule, "failed to inc refcnt on %s", VEXO_INSTALL_FLAG_FILE);
                }
                // Without the flag the kernel does not know the boot device
                // is being installed; give the semaphore back at once.
                if (VEXOBootSemPost() != 0) {
                    gSemHeld = false;
                }
            }
        }
    }

    // 0755, not 0777: only root mounts here, and while nothing is mounted a
    // world-writable mount point in /tmp would let any user leave files in
    // it (or a directory tree under it) that then hide under the boot
    // partition. What users see once it is mounted is the partition's own
    // root directory, whose mode this does not change.
    //
    // "/tmp" is writable by everyone: a link or another user's directory at
    // the name is set aside and replaced by root's own, which nobody else
    // can rename in the sticky /tmp. The mount goes onto the directory held
    // open, so no name swapped in between can receive it.
    if (VLIBCDirClaim(VEXO_BOOT_MOUNT, 0755) != 0) {
        VLOGF(LOG_ERR, "failed to mkdir.");
        VEXOBootLockRelease();
        return -1;
    }
    VLIBCFdGuard mnt(VLIBCFileOpenChecked(AT_FDCWD, VEXO_BOOT_MOUNT, O_RDONLY, 0, S_IFDIR, VLIBC_OPEN_OWNED, nullptr));
    char szTarget[64];
    if (mnt.fd < 0 ||
        snprintf(szTarget, sizeof(szTarget), "/proc/self/fd/%d", mnt.fd) >= static_cast<int>(sizeof(szTarget))) {
        VLOGF(LOG_ERR, "failed to mkdir.");
        VEXOBootLockRelease();
        return -1;
    }
    if (access(szTarget, F_OK) != 0) {
        // No /proc: the root-owned directory in the sticky /tmp is the next
        // best thing.
        (void)snprintf(szTarget, sizeof(szTarget), "%s", VEXO_BOOT_MOUNT);
    }

    if (mount(szDevice, szTarget, "ext2", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    int err = errno;
    if (err != EBUSY) {
        if (mount(szDevice, szTarget, "vfat", MS_SILENT, nullptr) == 0) {
            return 0;
        }
        err = errno;
        if (err != EBUSY) {
            VLOGF(LOG_ERR, "failed to mount boot device %s %s (errno:%d)", szDevice, VEXO_BOOT_MOUNT, err);
        }
    }
    VEXOBootLockRelease();
    return -1;
}

int VEXOBootUnlock(void) { return VEXOBootLockSet(VEXO_BOOT_DEVICE, 1); }

int VEXOBootLock(void) { return VEXOBootLockSet(VEXO_BOOT_DEVICE, 0); }
