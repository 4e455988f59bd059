// What the disk boot image backup shares with the install and the restore:
// the backup directory as this run claimed it, and the one copy of a whole
// file between descriptors.
#pragma once

#include <cstdint>

// The directory "<gszUpgradeVolume>/vexob@ckup" that UPDTBackupBootImages
// claimed and filled in this run, held open: other users may rename entries
// of the volume, so the restore reads this directory and not whatever the
// name leads to by then. Returns its descriptor, or -1 when this run took no
// backup.
int UPDTBootBackupDirFd(void);

// 1 when the backup held is the one an earlier run made, kept because the
// partition did not verify or already held this package's images: a set
// that verified when it was kept is then restored whole, as it is.
int UPDTBootBackupIsKeptSet(void);

// 1 when every image the plan will install already lies on the boot
// partition byte for byte (an earlier install of this package got that
// far), else 0.
int UPDTBootPartitionHoldsPackage(void);

// Copies the file open on fdIn, from its start, to fdOut (at its current
// offset), and checks that exactly llSize bytes came: a file that has
// shrunk or grown since its size was taken is not the file that was
// planned. Returns 0; -1 with errno set when a read or write fails; -2
// (errno EIO) when the count differs, *pllCopied then holds the count read
// (pllCopied may be null).
int UPDTBootCopyFd(int fdIn, int fdOut, uint64_t llSize, uint64_t *pllCopied);
