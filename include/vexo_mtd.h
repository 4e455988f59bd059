// The flash layer of the boot-media update: geometry, the RedBoot FIS
// directory, erase, lock/unlock, and the two requests of the appliance's MTD
// driver that move or resize a partition and rewrite one FIS directory entry.
//
// Each operation opens the device node it is given, issues its request(s),
// closes the node and returns; nothing is cached between calls. Every failure
// is logged at error priority and returns -1.
#pragma once

#include <cstddef>
#include <cstdint>

// Request numbers of the appliance's kernel. The first four are the standard
// MTD requests; the last two are the vendor's, built with _IOW on type 'M'.
enum : uint32_t {
    VEXO_MTD_REQ_MEMGETINFO = 0x80204D01u,      // _IOR('M', 1, struct mtd_info_user)
    VEXO_MTD_REQ_MEMERASE = 0x40084D02u,        // _IOW('M', 2, struct erase_info_user)
    VEXO_MTD_REQ_MEMLOCK = 0x40084D05u,         // _IOW('M', 5, struct erase_info_user)
    VEXO_MTD_REQ_MEMUNLOCK = 0x40084D06u,       // _IOW('M', 6, struct erase_info_user)
    VEXO_MTD_REQ_PARTITION_SIZE = 0x40084D16u,  // _IOW('M', 0x16, 8): move/resize a partition
    VEXO_MTD_REQ_FIS_ENTRY = 0x401C4D17u,       // _IOW('M', 0x17, 28): rewrite one FIS entry
};

// Sizes of the records that cross the kernel boundary or live on flash.
enum : uint32_t {
    VEXO_MTD_INFO_SIZE = 32,            // struct mtd_info_user
    VEXO_FIS_RECORD_SIZE = 256,         // one FIS directory record on flash
    VEXO_FIS_NAME_SIZE = 16,            // name field of the record and of the request
    VEXO_FIS_ENTRY_REQ_SIZE = 28,       // FIS entry request record
    VEXO_MTD_PART_SIZE_REQ_SIZE = 8,    // partition size request record
    VEXO_FIS_RESERVED_SIZE = 212,
};

// Offsets inside the 256-byte on-flash record (little-endian fields).
enum : uint32_t {
    VEXO_FIS_OFF_NAME = 0,
    VEXO_FIS_OFF_FLASH_BASE = 16,
    VEXO_FIS_OFF_MEM_BASE = 20,
    VEXO_FIS_OFF_SIZE = 24,
    VEXO_FIS_OFF_ENTRY_POINT = 28,
    VEXO_FIS_OFF_DATA_LENGTH = 32,
    VEXO_FIS_OFF_RESERVED = 36,
    VEXO_FIS_OFF_DESC_CKSUM = 248,
    VEXO_FIS_OFF_FILE_CKSUM = 252,
};

// One FIS directory record as the program holds it: decoded field by field
// from the little-endian flash bytes, so the values are host numbers. The
// record is 256 bytes on every target (no padding: all fields are 4-byte
// aligned), so a snapshot is simply count * 256 bytes of these.
struct VEXO_FIS_RECORD {
    char name[VEXO_FIS_NAME_SIZE];  // NUL-terminated unless the flash says otherwise
    uint32_t flash_base;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    uint8_t reserved[VEXO_FIS_RESERVED_SIZE];
    uint32_t desc_cksum;
    uint32_t file_cksum;
};
static_assert(sizeof(VEXO_FIS_RECORD) == VEXO_FIS_RECORD_SIZE, "FIS record must be 256 bytes");

// The FIS entry request: name NUL-padded (at most 15 characters, so byte 15
// is always 0), then the three values the driver stores in the record.
struct VEXO_FIS_ENTRY_REQ {
    char name[VEXO_FIS_NAME_SIZE];
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
};
static_assert(sizeof(VEXO_FIS_ENTRY_REQ) == VEXO_FIS_ENTRY_REQ_SIZE, "FIS entry request must be 28 bytes");

// Decodes one 256-byte flash record (raw, VEXO_FIS_RECORD_SIZE bytes) into
// *rec, field by field, little-endian. Both must be non-null.
void VEXOFisRecordDecode(const uint8_t *raw, VEXO_FIS_RECORD *rec);
// Encodes *rec into 256 little-endian bytes at raw (the inverse of the above).
void VEXOFisRecordEncode(const VEXO_FIS_RECORD *rec, uint8_t *raw);

// Fills *req: name cut to its first 15 characters and NUL-padded to 16 bytes
// (a null name gives an all-zero name), then the three values.
void VEXOFisEntryReqBuild(VEXO_FIS_ENTRY_REQ *req, const char *name, uint32_t flashBase, uint32_t size,
                          uint32_t dataLength);
// Writes *req as the 28 request bytes (little-endian) at raw.
void VEXOFisEntryReqEncode(const VEXO_FIS_ENTRY_REQ *req, uint8_t *raw);

// Reads the geometry of `device` (MEMGETINFO) into info, which must hold at
// least 32 bytes (infoSize >= 32); the whole infoSize bytes are cleared first.
// The layout is struct mtd_info_user of <mtd/mtd-user.h>.
// Returns 0; -1 for a missing argument or infoSize < 32 (nothing opened), a
// failed open or a failed request.
int VEXOMTDGetDeviceInfo(const char *device, void *info, int infoSize);

// Reads the FIS directory from `device` (the FIS Directory partition), one
// 256-byte record at a time from offset 0, until the first record whose first
// byte is 0xFF (not part of the directory).
// Count-only mode: buffer null and bufferSize 0. Copy mode: buffer non-null
// and bufferSize > 0; the records are decoded into buffer as VEXO_FIS_RECORD
// (256 bytes each) as long as they fit in bufferSize bytes.
// Returns the number of records and stores count * 256 in *outLength; -1 (and
// *outLength untouched) for a parameter error, a failed open, a short read
// or a buffer too small.
int VEXOMTDGetPartitionInfo(const char *device, void *buffer, int bufferSize, int *outLength);

// Erases the whole partition (MEMGETINFO, then one MEMERASE of 0..size).
// Returns 0 or -1.
int VEXOMTDErasePartition(const char *device);

// MEMLOCK (lock == 1) or MEMUNLOCK (any other value) over the whole
// partition. Returns 0 or -1.
int VEXOMTDILock(const char *device, int lock);
// VEXOMTDILock(device, 0).
int VEXOMTDUnlock(const char *device);

// Moves/resizes the partition of `device` to {flashBase, size} through the
// vendor request 0x40084D16 (8-byte little-endian record). Returns 0 or -1.
int VEXOMTDModifyPartitionSize(const char *device, uint32_t flashBase, uint32_t size);

// Rewrites the FIS directory entry named in *entry through the vendor request
// 0x401C4D17 on `fisDevice` (the FIS Directory partition). Returns 0 or -1.
int VEXOMTDModifyFISEntry(const char *fisDevice, const VEXO_FIS_ENTRY_REQ *entry);
