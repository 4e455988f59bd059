// The update driver's run state, its result codes and the small mount and
// backup helpers that the boot-media functions share with it.
#pragma once

#include <cstdint>

// Buffer sizes of the run state (the last byte is the terminator).
enum : uint32_t {
    UPDT_VOLUME_PATH_SIZE = 32,  // gszUpgradeVolume: at most 31 characters
    UPDT_UPDATE_DIR_SIZE = 256,  // gszUpdateDir: at most 255 characters
    UPDT_DEVICE_PATH_SIZE = 32,  // device paths such as "/dev/md0"
};

// The volume that receives the staged archives and the disk boot image
// backup; "/volume1" unless -v, -r or -d names another. In the disk version
// check mode it holds the -d directory.
extern char gszUpgradeVolume[UPDT_VOLUME_PATH_SIZE];
// Absolute path of the update package directory, also the working directory
// of the whole update.
extern char gszUpdateDir[UPDT_UPDATE_DIR_SIZE];
// 1 for a group update (-g).
extern int gIsGroupUpdate;
// 1 during a network install ("/initrd" does not exist).
extern int gIsNetworkInstall;

// Result codes of an update: the exit status, negated in the last progress
// record, and the index of the result key table (updt_status.h).
enum : int {
    UPDT_RESULT_SUCCESS = 0,
    UPDT_RESULT_OPEN_CWD = 1,          // starting directory cannot be opened
    UPDT_RESULT_RESTORE_CWD = 2,       // starting directory cannot be restored
    UPDT_RESULT_CHDIR = 3,             // update package directory cannot be entered
    UPDT_RESULT_MOUNT_ROOT = 5,        // disk root partition cannot be mounted
    UPDT_RESULT_READ_VER = 6,          // system VERSION file
    UPDT_RESULT_READ_PATCH_VER = 7,    // patch VERSION file
    UPDT_RESULT_READ_MOD = 8,          // system model identifier
    UPDT_RESULT_READ_PATCH_MOD = 9,    // package model identifier
    UPDT_RESULT_VERSION = 10,          // package build not newer
    UPDT_RESULT_COMPANY = 12,          // model identifiers differ
    UPDT_RESULT_PATCH = 13,            // major version 1 or less
    UPDT_RESULT_BKP_BOOTMEDIA = 15,    // boot image backup failed
    UPDT_RESULT_SPACE = 16,            // not enough room / disk install failed
    UPDT_RESULT_PARTITION_INFO = 18,   // FIS directory cannot be read
    UPDT_RESULT_PATCH_PLAN = 19,       // plan cannot be built / loader script
    UPDT_RESULT_UNKNOWN = 20,          // system older than 4.0 / flash write failed
    UPDT_RESULT_BOOT_LOCK = 21,        // unlock, verify, lock, snapshot buffer
    UPDT_RESULT_MEMORY = 23,           // MTD driver buffer
    UPDT_RESULT_STAGING = 26,          // archives could not be staged
};

// Mount point of the disk's system root partition while it is examined.
#define UPDT_TMP_ROOT "/tmpRoot"
// Directory on the volume that keeps the replaced disk boot images.
#define UPDT_BOOT_BACKUP_DIR "vexob@ckup"
// Mount point of the disk boot partition while it is unlocked.
#define UPDT_BOOT_MOUNT "/tmp/bootmnt"

// Runs "/bin/umount -f <path>" through the shell (path quoted).
// Returns the command's exit status (0 on success), -1 when it cannot run.
int UPDTUmount(const char *szPath);

// Mounts szDevice at szMountPoint (creating the directory).
// Returns 0 when the device is mounted there afterwards (also when it
// already was), otherwise the non-zero exit status of the failed command
// (-1 for absent arguments or a command that does not fit).
int UPDTMountRootPartition(const char *szDevice, const char *szMountPoint);

// Copies every gPatchInfo image that is about to be replaced from the boot
// partition mounted at "/tmp/bootmnt" into "<gszUpgradeVolume>/vexob@ckup".
// Returns 0; -1 when the directory cannot be created or a required image
// cannot be copied (a failed copy of an optional image is ignored).
int UPDTBackupBootImages(void);
