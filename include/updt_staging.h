// Staging of the package's archives on the target volume for the installer
// of the next boot, and the copies of the new boot files kept on the system
// root partition for a later system migration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "updt_version.h"

enum : uint32_t {
    UPDT_PATCH_FILE_SLOT = 64,    // one name of the system patch file list
    UPDT_PATCH_FILE_COUNT = 4,    // "zImage", "rd.bin", "updater", "VERSION"
    UPDT_PATCH_FILE_LIST_SIZE = 1024,
    UPDT_UNPACK_SHARE = 70,       // the unpack moves stage 'C' from 0 to 70
};

#define UPDT_GROUP_INSTALL_MARKER "/tmp/lock.grinst"
#define UPDT_SYSTEM_PATCH_DIR "/.vexo/patch"

// Copies the system patch file list (four 64-byte slots) into pBuf (at least
// 256 bytes of cbBuf) and stores 4 in *pCount. Returns 4; -1 (logged) when
// pBuf, cbBuf or pCount is missing or cbBuf is too small for the slots.
int UPDTGetSystemPatchFiles(void *pBuf, size_t cbBuf, int *pCount);

// Hands "hda1.tgz" (unpacked with blDecompress or when the volume has room,
// else moved), "packages" and "indexdb.tgz" of the update package directory
// over to gszUpgradeVolume, writing stage 'C' progress while unpacking.
// Returns 0; -1 when the root archive could not be handed over (whatever was
// staged on the volume is then removed).
int UPDTStageArchives(const PATCH_VERSION_INFO *pPatch, int blDecompress);

// Copies the system patch files to "/.vexo/patch" on the system root
// partition (mounted at "/tmpRoot" for the time of the copy). Best effort:
// every failure is only logged.
void UPDTBackupSystemMigrationImages(void);
