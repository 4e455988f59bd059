// The boot-media update of the updater: the patch plan (which image goes to
// which partition, counted in erase blocks), the flash backup, write, verify
// and rollback, and the disk boot partition install with its checksum file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexo_mtd.h"

// One record of the patch plan, one per partition (flash) or image (disk).
struct PATCHINFO {
    const char *part;     // partition name as in the FIS directory (case-insensitive)
    const char *file;     // image file, relative to the update package directory
    uint32_t start;       // flash base address of the partition (FIS flash_base form)
    uint32_t datalen;     // bytes of image data
    uint32_t size;        // bytes of the partition
    int32_t balance;      // spare erase blocks: partition blocks - data blocks
    int32_t nresize;      // erase blocks gained (+) or given up (-) by re-partitioning
    int32_t fneedupdate;  // 1: the partition must be written
    int32_t frequired;    // 1: the image must be in the package (disk plan only)
};

// Partition name -> MTD device node; a table ends with a null name.
struct MTD_DEVICE_ENTRY {
    const char *name;
    const char *device;
};

enum : uint32_t {
    UPDT_PATCHINFO_MAX = 16,    // room of gPatchInfo (records in use + terminator)
    UPDT_FLASH_PLAN_COUNT = 6,  // records of the flash template
    UPDT_DISK_PLAN_COUNT = 3,   // records of the disk boot partition template
    UPDT_DEV_PATH_SIZE = 32,    // gszDevMtdPartition
    UPDT_CKSUM_WORD_SIZE = 16,  // each of the two words of UPDTGetChecksum
    UPDT_COPY_CHUNK = 16384,    // chunk of the flash write
    UPDT_VERIFY_CHUNK = 8192,   // chunk of the read-back
    UPDT_PATCH_ATTEMPTS = 3,    // erase-write-verify attempts per partition
};

// The FIS Directory device of the flash layout.
#define UPDT_FIS_DEVICE "/dev/mtd5"
// Backup directory of the flash partitions inside the update package directory.
#define UPDT_FLASH_BACKUP_DIR "b@ckup"
// Checksum file of the disk boot partition (package and installed copy).
#define UPDT_CKSUM_FILE "checksum.vexo"

// The plan of this run. Records in use come first; the record after the last
// one has a null part.
extern PATCHINFO gPatchInfo[UPDT_PATCHINFO_MAX];
extern int gPatchInfoCount;
// Erase block size of the flash, in bytes (set by UPDTInitPatchInfo).
extern uint32_t gEraseBlockSize;
// Device node of the FIS Directory partition.
extern char gszDevMtdPartition[UPDT_DEV_PATH_SIZE];
// Partition name -> device node of this run, ended by a null name.
extern const MTD_DEVICE_ENTRY *gMtdDeviceTable;
// 1 for each plan record whose partition UPDTDoPatch has begun to change
// (its place and size set, or erased) in this run; the rollback restores
// those and the partitions their new areas reach into. Cleared by
// UPDTLoadFlashPlan and at the start of UPDTDoPatch.
extern int32_t gPatchTouched[UPDT_PATCHINFO_MAX];
// Progress of the flash write: twice the bytes to write (write + read back),
// and the bytes written plus verified so far.
extern uint64_t gBytesTotal;
extern uint64_t gBytesDone;

// The templates the update sequence loads.
extern const PATCHINFO gFlashPatchInfoTemplate[UPDT_FLASH_PLAN_COUNT];
extern const MTD_DEVICE_ENTRY gFlashMtdDeviceTable[UPDT_FLASH_PLAN_COUNT + 1];
extern const PATCHINFO gDiskPatchInfoTemplate[UPDT_DISK_PLAN_COUNT];

// Loads the six-record flash plan template into gPatchInfo (numeric fields 0,
// terminator after it), gPatchInfoCount = 6, gMtdDeviceTable = the flash
// table, gszDevMtdPartition = "/dev/mtd5".
void UPDTLoadFlashPlan(void);
// Loads the three-record disk boot partition template, gPatchInfoCount = 3.
void UPDTLoadDiskPlan(void);

// 1 for "vexocfg", "vendor", "RedBoot Config" and "FIS Directory"
// (case-insensitive), else 0 (also for null).
int UPDTIsFixedPartition(const char *szName);

// Builds the flash plan in gPatchInfo from the FIS snapshot: erase block
// size from the FIS Directory device, the flash span, per record the image
// size, erase blocks and balance, the unchanged boot-loader skip, then
// UPDTBuildPatchPlan. Each image is opened once, relative to the working
// directory (the update package directory), and the plan keeps the
// descriptor (UPDTPatchImageFd).
// Returns 0; -1 for a missing snapshot, no geometry, an erase size of 0, an
// empty span, a partition missing in the snapshot, an image that cannot be
// opened as a regular file without following a link (a missing one keeps
// its partition; a link, FIFO or directory at the name is refused), a
// boot loader whose checksum (flash or image) cannot be taken, or any
// refusal of UPDTBuildPatchPlan (each logged).
int UPDTInitPatchInfo(const VEXO_FIS_RECORD *entries, int count);

// Re-partitions so that no balance is negative: borrows erase blocks one by
// one from the non-fixed record with the largest balance, then moves the
// records behind a resized one. Returns 0; -1 ("negative balance") when no
// donor has a spare block or a fixed partition's balance is negative.
int ErrUPDTAdjustPartitionSize(PATCHINFO *plan, int count);

// 1 when any of the first count records has a negative balance, else 0 (0 for
// a null plan or a count below 1).
int UPDTNeedResize(const PATCHINFO *plan, int count);

// Fills *record from the partition's current FIS entry without scheduling a
// write (datalen, size, start, balance from the entry; nresize and
// fneedupdate 0). gEraseBlockSize must be set. Null arguments are ignored.
void UPDTKeepPartition(PATCHINFO *record, const VEXO_FIS_RECORD *fisEntry);

// Index of the first FIS record named szName (case-insensitive); -1 when
// none matches or an argument is missing (logged).
int GetIdxByName(const char *szName, const VEXO_FIS_RECORD *entries, int count);

// Device node of szName in gMtdDeviceTable (case-insensitive); null when
// absent or szName is null (logged).
const char *SzUPDTGetDeviceByName(const char *szName);

// Image sizes given to UPDTBuildPatchPlan for a record whose partition is
// kept: the package has no image for it, or the image equals the flash.
enum : int64_t {
    UPDT_IMAGE_ABSENT = -1,
    UPDT_IMAGE_UNCHANGED = -2,
};

// The arithmetic of UPDTInitPatchInfo, once the erase block size is in
// gEraseBlockSize and the package has been looked at: pllImageSize[i] is the
// byte size of the image of gPatchInfo[i], or UPDT_IMAGE_ABSENT /
// UPDT_IMAGE_UNCHANGED. Fills gPatchInfo, then carries the re-partitioning
// out on a copy and refuses a plan that cannot be done.
// Returns 0; -1 (logged) for an empty span, a partition missing in the
// snapshot, a kept partition whose entry holds more data than its size,
// images too large for the span, a negative balance that no donor can cover
// (a fixed partition's included), a partition that must move without an
// image in the package, or a re-partitioned plan that breaks
// UPDTCheckPatchPlan.
int UPDTBuildPatchPlan(const VEXO_FIS_RECORD *entries, int count, const int64_t *pllImageSize);

// Checks a plan (after any re-partitioning) against the FIS snapshot it was
// built from: each planned partition is named once in the snapshot; fixed
// partitions keep their place and size; every partition to
// be written lies in whole erase blocks inside the flash span, holds its
// image (datalen 1..size) and overlaps no other partition of the plan or of
// the snapshot. Returns 0, or -1 (logged) at the first breach.
int UPDTCheckPatchPlan(const PATCHINFO *plan, int count, const VEXO_FIS_RECORD *entries, int nEntries);

// Runs "/usr/bin/cksum <path>" and reads its two words, the CRC and the byte
// count, into szCrc and szLength (UPDT_CKSUM_WORD_SIZE bytes each).
// Returns 0 with both words; -1 (logged, both empty) when the command cannot
// be started, fails or prints no pair of words.
int UPDTGetChecksum(const char *szPath, char *szCrc, char *szLength);

// UPDTGetChecksum of the file open on fd, from its first byte: the tool
// reads it as its standard input, so the sum is that of the file opened,
// whatever its name points at by now. szName only names it in the log.
// Returns 0 or -1 as UPDTGetChecksum (also when fd cannot be rewound).
int UPDTGetChecksumFd(int fd, const char *szName, char *szCrc, char *szLength);

// Reads the checksum tool's answer from the cbText bytes at szText: the
// first two blank-separated words of its first line (a newline or a NUL ends
// the line), the CRC and the length, into szCrc and szLength
// (UPDT_CKSUM_WORD_SIZE bytes each). Returns 0; -1 (both empty) when the
// line has fewer than two words or either is longer than
// UPDT_CKSUM_WORD_SIZE - 1 characters, or an argument is null.
int UPDTParseChecksumOutput(const char *szText, size_t cbText, char *szCrc, char *szLength);

// Descriptor of the package image of plan record index, as UPDTInitPatchInfo
// opened it (a regular file reached without a link); -1 when the plan holds
// none (no image in the package, or no plan built).
int UPDTPatchImageFd(int index);

// Closes the plan's image descriptors (also done by UPDTLoadFlashPlan,
// UPDTLoadDiskPlan and at the start of UPDTInitPatchInfo).
void UPDTClosePatchImages(void);

// Makes a new "b@ckup" in the working directory (the update package
// directory, "<gszUpdateDir>/b@ckup" in the logs): a directory made afresh
// (0700) beside the name and held open for the rollback gets every partition
// of the snapshot as "mtd_<name>", each created exclusively through the held
// directory and checked to hold the whole device byte for byte; synced, it
// takes the name (whatever stood there goes, links as links) and the package
// directory is synced. A "b@ckup" that holds a recovery record is never
// replaced; backups left unfinished by an earlier run are removed, and so
// is this one when it fails. Returns 0 or -1.
int UPDTBackupOldPartition(const VEXO_FIS_RECORD *entries, int count);

// Closes the backup directory held since UPDTBackupOldPartition (its files
// stay).
void UPDTCloseFlashBackup(void);

// Removes the recovery record from the held backup directory (synced),
// closes it and removes whatever is at "b@ckup" in the working directory,
// links as links. Returns 0, or -1 when something could not be removed
// (logged).
int UPDTRemoveFlashBackup(void);

// Writes every planned partition: re-partitions when needed, writes the
// recovery record into the backup directory (when this run made one), sets
// each partition's place and size once, then up to three
// unlock-erase-write-verify attempts from the image descriptor the plan
// holds (UPDTPatchImageFd); once every partition is verified, records the
// new FIS entries, in an order in which no two entries of the directory
// overlap. Progress 'P' from 60 to 100. Returns 0 or -1.
int UPDTDoPatch(const VEXO_FIS_RECORD *entries, int count);

// Copies exactly llLength bytes of the file open on fdSrc, from its first
// byte, onto the device node szDst in chunks of cbBuffer bytes; szSrc names
// the file in the log. With blProgress adds to gBytesDone and reports
// progress. Returns 0; -1 for a bad descriptor, null names, a length below 1
// or a zero chunk, an open, read or write failure, or a file that does not
// hold exactly llLength bytes (shorter or longer: it changed since it was
// measured).
int UPDTCopyFile(int fdSrc, const char *szSrc, const char *szDst, int64_t llLength, size_t cbBuffer, bool blProgress);

// UPDTCopyFile of the regular file szSrc (opened without following a link),
// with progress.
int UPDTCopyFile(const char *szSrc, const char *szDst, int64_t llLength, size_t cbBuffer);

// Reads back the first llLength bytes of szDevice and compares them with the
// file open on fdSrc, cbBuffer bytes at a time. With blProgress adds to
// gBytesDone and reports progress. Returns 0; -1 for bad arguments (as
// UPDTCopyFile), an open or read failure, a difference, or a file that does
// not hold exactly llLength bytes.
int UPDTVerifyFile(int fdSrc, const char *szSrc, const char *szDevice, int64_t llLength, size_t cbBuffer,
                   bool blProgress);

// UPDTVerifyFile of the regular file szSrc (opened without following a
// link), with progress.
int UPDTVerifyFile(const char *szSrc, const char *szDevice, int64_t llLength, size_t cbBuffer);

// Restores from "<gszUpdateDir>/b@ckup", with its old place, size and FIS
// entry from the snapshot, every planned partition this run changed (see
// gPatchTouched), each read back and tried up to three times; a partition
// that fails does not stop the others. The files are read through the
// directory UPDTBackupOldPartition holds (without one, through "b@ckup" in
// the working directory when that is a directory of ours), each a regular
// file of ours of the old partition's size. Returns 0, or -1 when any could
// not be restored (the flash is then not known to be whole; "extramsg" is
// set).
int UPDTRollBack(const VEXO_FIS_RECORD *entries, int count);

// Takes the lock that lets one update run at a time: an exclusive flock,
// not waited for, on root's lock file "/var/run/vexoupdate.lock" (created
// 0600 without following a link; "/var/run" must be root's and writable by
// no one else). Returns the descriptor, which holds the lock until it is
// closed (or the process ends); -1 (logged) when another process holds it
// (errno EWOULDBLOCK) or it cannot be taken safely.
int UPDTUpdateLockTake(void);
// The result code of an update refused because another one holds the lock.
enum : int { UPDT_RESULT_APPLY_LOCK = 41 };
// The "extramsg" of an update refused because another one holds the lock.
#define UPDT_MSG_UPDATE_RUNNING "Another update is in progress. Please wait until it has finished."

// Finishes what an update that was interrupted (a power cut, a kill, a
// rollback that could not complete) left on the flash, before anything
// else reads the flash: when "b@ckup" in the working directory is root's
// and holds the recovery record of an update in flight, every partition the
// record names is restored from the backup files beside it, to the place,
// size and FIS entry of the FIS directory the record saved (not the one on
// the flash, which a cut may have left inconsistent), each read back; then
// the record is removed. The backup itself is left for the next backup to
// replace. Returns 0 when there was nothing to finish or it is finished;
// -1 (logged, "extramsg" set, the record and backup kept) when the record
// cannot be used or a partition could not be restored.
int UPDTFlashRecover(void);
// The "extramsg" of a run that leaves the flash not known to be whole.
#define UPDT_MSG_FLASH_NOT_RESTORED                                                                        \
    "The boot flash could not be restored after a failed update; its backup is kept. Do not turn off the " \
    "system; run the update again."
// The "extramsg" of a run that found a recovery record it cannot use.
#define UPDT_MSG_FLASH_RECORD_BAD                                                                         \
    "The record of an interrupted boot flash update is damaged; its backup is kept. Do not turn off the " \
    "system; contact support."

// Disk boot partition plan: which images the package brings (fneedupdate)
// and their allocated sizes; each package image is opened here, once
// (without following a link or blocking, checked to be a regular file), and
// kept open with its size for VEXOBootInstallPatch; notes the size and digest
// of each installed image that will be replaced, for VEXOBootRestoreImages.
// Work files an interrupted install left on the partition are removed
// first. Returns 0; -1 when a required image is missing, a package image
// cannot be opened, is not a regular file or is empty, a status cannot be
// taken or an installed image to be replaced cannot be read.
int VEXOBootInitPatch(void);

// Copies the planned images, from the descriptors the plan opened, onto the
// boot partition mounted at "/tmp/bootmnt" and brings its "checksum.vexo" up
// to date (blImagesOnly: the -r flag); an image whose byte count is not the
// size the plan took fails the install. The room is checked before the
// first write: all new files are written under work names and renamed in a
// row when the partition holds them beside the old set, else one at a time
// when it holds that; else the install is refused ("extramsg" names the
// room needed). Releases the plan's descriptors.
// Returns 0, -1, or the result code of a failed version read.
int VEXOBootInstallPatch(int blImagesOnly);

// Replaces, in szInstalledFile, every record of the file szPattern (see
// UPDTChecksumLineNames) by the first record of it in szPackageFile, placed
// at the end. The package file is opened once, without following a link or
// blocking, and must be a regular file.
// Returns 0 or -1.
int UPDTReplaceChecksumLine(const char *szPackageFile, const char *szInstalledFile, const char *szPattern);

// Whether szLine of a checksum file is the record of the file szName: a line
// not starting with "#" made of exactly five blank-separated fields (CRC
// word, size, name, sample position, sample sum, of at most 15, 15, 255, 15
// and 15 characters) whose third field is szName, compared whole and
// case-sensitively. Returns 1 or 0 (also for null arguments or an empty
// name).
int UPDTChecksumLineNames(const char *szLine, const char *szName);

// Puts back what the boot partition held before the install, as noted by
// VEXOBootInitPatch: an image that was present is copied back from
// "<gszUpgradeVolume>/vexob@ckup" (the directory this run's backup holds
// open, else root's directory of that name; only root's regular files in it)
// only when the backup holds the same bytes (else it is left as it is); an
// image that was new is removed.
// Returns 0, or -1 when any image could not be put back (logged).
int VEXOBootRestoreImages(void);

// Verifies the boot partition against its checksum file (0 in a group
// update). Returns 0 or -1.
int VEXOBootVerifyPatch(void);

// Verifies every file listed in "<szDir>/checksum.vexo".
// Returns 0, or 0x0900 (a file cannot be opened), 0x2700 (a listed file is
// missing), 0x8100 (the checksum command failed), 0x3200 (sample position
// before the file start), 0x2600 (seek), 0x0A00 (short sample read), 0x3800
// (format error or mismatch), 0x3100 (null or empty directory).
int VEXOCksumVerify(const char *szDir);

// Verifies the one file that a record line of "<szDir>/checksum.vexo"
// names, as VEXOCksumVerify verifies each (trailer totals aside).
// Returns 0 or one of the codes of VEXOCksumVerify.
int VEXOCksumVerifyRecord(const char *szDir, const char *szLine);

// The sample of one file: *pllSize its size, *pllSum the sum of up to four
// bytes at offset *pllPosition - size (a negative position picks a random
// offset; *pllPosition then receives size + the offset used). Devices,
// FIFOs and empty files give the fixed sums of vexo_cksum_sample.h.
// Returns 0 or one of the codes of VEXOCksumVerify.
int VEXOCksumSample(const char *szPath, int64_t *pllPosition, int64_t *pllSum, int64_t *pllSize);

// Result codes of the checksum verification.
enum : int {
    VEXO_CKSUM_ERR_OPEN = 0x0900,
    VEXO_CKSUM_ERR_READ = 0x0A00,
    VEXO_CKSUM_ERR_SEEK = 0x2600,
    VEXO_CKSUM_ERR_STAT = 0x2700,
    VEXO_CKSUM_ERR_NO_DIR = 0x3100,
    VEXO_CKSUM_ERR_POSITION = 0x3200,
    VEXO_CKSUM_ERR_MISMATCH = 0x3800,
    VEXO_CKSUM_ERR_COMMAND = 0x8100,
};
