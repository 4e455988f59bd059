// Shared declarations of vexo-flashsim: the RedBoot FIS record codec, number
// parsing, fault plans and the three commands (the chip geometry is in
// chip_geometry.h).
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

// Prints a command's usage, to stdout when it was asked for (the result is
// then 0), else to stderr (result 2, the exit status of a bad command line).
int usage(const char *text, bool asked);

// Parses "123" or "0x7b" into a 64-bit number; false on junk or overflow.
bool parse_number(const char *s, uint64_t *out);
bool parse_u32(const char *s, uint32_t *out);

int cmd_mkchip(int argc, char **argv);
int cmd_dump(int argc, char **argv);
int cmd_mount(int argc, char **argv);

// Fault plan of a mount.
enum OpKind { kOpErase = 0, kOpWrite = 1, kOpRead = 2, kOpIoctl = 3, kOpKinds = 4 };

struct FaultPlan {
    // Nth operation of a kind (1-based) and the errno it fails with.
    std::vector<std::pair<uint64_t, int>> nth[kOpKinds];
    std::vector<uint64_t> corrupt;               // write numbers whose data gets a flipped bit
    std::vector<uint64_t> readcorrupt;           // read numbers that return a flipped bit (chip unchanged)
    std::vector<uint64_t> lost[kOpKinds];        // erase/write numbers that report success, change nothing
    std::vector<uint64_t> shortop[kOpKinds];     // read/write numbers that do only half (at least 1 byte)
    std::vector<std::pair<unsigned, int>> part;  // device index, errno
    uint64_t powercut = 0;                       // 0: none
    uint64_t kill = 0;                           // 0: none; else the operation at which everything stops dead
    std::vector<uint64_t> hold[kOpKinds];        // numbers before which the daemon stops itself (SIGSTOP)
    std::vector<unsigned> parthold;              // devices whose first operation is held the same way
    std::vector<uint64_t> weak;                  // chip offsets whose erase blocks take no program (EIO)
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
