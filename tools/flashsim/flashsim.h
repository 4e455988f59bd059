// Shared declarations of vexo-flashsim: the RedBoot FIS record codec, the
// chip geometry and the three commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flashsim {

constexpr size_t kFisRecordSize = 256;
constexpr size_t kFisNameSize = 16;
// Record field offsets, little-endian on flash.
constexpr size_t kFisOffName = 0;
constexpr size_t kFisOffFlashBase = 16;
constexpr size_t kFisOffMemBase = 20;
constexpr size_t kFisOffSize = 24;
constexpr size_t kFisOffEntryPoint = 28;
constexpr size_t kFisOffDataLength = 32;
constexpr size_t kFisOffReserved = 36;
constexpr size_t kFisOffDescCksum = 248;
constexpr size_t kFisOffFileCksum = 252;
// Directories longer than this are not believed.
constexpr size_t kFisMaxRecords = 128;

constexpr char kFisDirectoryName[] = "FIS Directory";
constexpr uint32_t kDefaultBase = 0x50000000u;
constexpr uint32_t kDefaultEraseSize = 0x20000u;
constexpr uint32_t kDefaultChipBlocks = 64;

// mkchip leaves the chip's geometry in the reserved bytes of the directory's
// own record, so that dump and mount need no options to find it again.
constexpr char kGeometryTag[8] = {'v', 'x', 'f', 's', 'g', 'e', 'o', '1'};

struct FisRecord {
    char name[kFisNameSize + 1];  // always NUL-terminated here
    uint32_t flash_base;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    uint32_t desc_cksum;
    uint32_t file_cksum;
};

struct Geometry {
    uint32_t base;        // flash address of chip offset 0
    uint32_t erase_size;  // bytes per erase block
    uint64_t chip_size;   // bytes in the chip image
    uint64_t fis_offset;  // chip offset of the FIS directory
};

uint32_t get_le32(const uint8_t *p);
void put_le32(uint8_t *p, uint32_t v);

// Fills a 256-byte flash record: zeros, then the fields. The name must fit
// in 15 characters (callers check).
void fis_encode(const FisRecord &rec, uint8_t *out);
// Reads a 256-byte flash record.
void fis_decode(const uint8_t *in, FisRecord *rec);
// Parses the directory starting at `p` (at most `len` bytes): records up to
// the first one whose first byte is 0xFF. Returns false when the bytes run
// out before the terminator or the directory is implausibly long.
bool fis_parse(const uint8_t *p, size_t len, std::vector<FisRecord> *out);
bool fis_name_equal(const char *a, const char *b);  // case-insensitive
// Writes the name with anything unprintable, quotes, backslashes, commas
// and (unless keep_blank) blanks as \xHH, so that the result is one
// whitespace-free token, or fits between double quotes.
std::string fis_escape_name(const char *name, bool keep_blank);

// Parses "123" or "0x7b" into a 64-bit number; false on junk or overflow.
bool parse_number(const char *s, uint64_t *out);
bool parse_u32(const char *s, uint32_t *out);

// Finds base, erase size and directory offset of a chip held in memory.
// Values already set in `g` (non-zero; fis_offset UINT64_MAX means unknown)
// are kept; the rest comes from the geometry tag, the directory's own record
// or the defaults. Returns false with a message in `err` when no directory
// is found.
bool chip_find_geometry(const uint8_t *chip, size_t chip_size, Geometry *g, bool base_given,
                        bool erase_given, bool fis_given, std::string *err);

int cmd_mkchip(int argc, char **argv);
int cmd_dump(int argc, char **argv);
int cmd_mount(int argc, char **argv);

// Fault plan of a mount.
enum OpKind { kOpErase = 0, kOpWrite = 1, kOpRead = 2, kOpIoctl = 3, kOpKinds = 4 };

struct FaultPlan {
    // Nth operation of a kind (1-based) and the errno it fails with.
    std::vector<std::pair<uint64_t, int>> nth[kOpKinds];
    std::vector<uint64_t> corrupt;              // write numbers whose data gets a flipped bit
    std::vector<uint64_t> readcorrupt;          // read numbers that return a flipped bit (chip unchanged)
    std::vector<uint64_t> lost[kOpKinds];       // erase/write numbers that report success, change nothing
    std::vector<uint64_t> shortop[kOpKinds];    // read/write numbers that do only half (at least 1 byte)
    std::vector<std::pair<unsigned, int>> part;  // device index, errno
    uint64_t powercut = 0;                      // 0: none
    uint64_t kill = 0;                          // 0: none; else the operation at which everything stops dead
};

// What the plan makes of one operation besides a failure.
enum OpTwist { kTwistNone = 0, kTwistCorrupt, kTwistLost, kTwistShort };

// Whether this process runs in a PID namespace of its own (not the
// machine's first one): only there may the kill fault stop "everything".
bool in_own_pid_namespace();

// Parses one --fault SPEC into the plan; false with a message on junk.
bool fault_parse(const char *spec, FaultPlan *plan, std::string *err);
// errno by name ("EIO") or number; 0 when unknown.
int errno_from_text(const char *s);
// "EIO" for EIO, or the number as text.
std::string errno_name(int e);

}  // namespace flashsim
