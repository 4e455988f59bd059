// Boot-media kind and the boot lock that guards the disk boot partition: a
// System V semaphore shared by every program that mounts "/tmp/bootmnt",
// plus the kernel's install flag.
#pragma once

// Semaphore set key of the boot lock (one semaphore, 0666, initial value 1).
enum : int { VEXO_BOOT_SEM_KEY = 0x66200763 };

#define VEXO_DYN_MODULE_FILE "/proc/sys/kernel/vexo_dyn_module"
#define VEXO_INSTALL_FLAG_FILE "/proc/sys/kernel/vexo_install_flag"
#define VEXO_BOOT_DEVICE "/dev/vexoboot2"
#define VEXO_BOOT_MOUNT "/tmp/bootmnt"

// 1 when the appliance boots from a disk boot partition (the decimal number in
// "/proc/sys/kernel/vexo_dyn_module" is non-zero), else 0 (also when the file
// cannot be read or parsed; logged).
int VEXOIsUSBBoot(void);

// Gets (creating with value 1 when first) the boot lock's semaphore set.
// Returns 1 with *pId set, 0 on failure.
int VEXOBootSemGet(int *pId);

// Raises the semaphore by 1 (SEM_UNDO). Returns 1, or 0 on failure (logged).
int VEXOBootSemPost(void);

// Lowers the install flag (disk-boot appliances) and posts the semaphore.
// Returns 1, or 0 when the flag could not be written (the semaphore is posted
// in any case).
int VEXOBootLockRelease(void);

// szDevice null means "/dev/vexoboot2".
// blUnlock == 1: takes the lock (blocking, SEM_UNDO), raises the install flag
// and mounts the device at "/tmp/bootmnt" (ext2, then vfat). Returns 0 with
// the lock held; -1 with the lock released.
// Any other value: unmounts "/tmp/bootmnt" and releases the lock; returns 0.
int VEXOBootLockSet(const char *szDevice, int blUnlock);

// VEXOBootLockSet("/dev/vexoboot2", 1).
int VEXOBootUnlock(void);
// VEXOBootLockSet("/dev/vexoboot2", 0).
int VEXOBootLock(void);
