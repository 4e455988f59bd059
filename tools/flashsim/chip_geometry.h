// The geometry of a chip image, in one place for the three commands: where
// the FIS directory lies, the flash address of chip offset 0 and the erase
// size; the tag mkchip leaves so that dump and mount find them again; the
// windows the directory's records describe; and the geometry options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flashsim.h"

namespace flashsim {

constexpr uint32_t kDefaultBase = 0x50000000u;
constexpr uint32_t kDefaultEraseSize = 0x20000u;
constexpr uint32_t kDefaultChipBlocks = 64;
constexpr uint32_t kMinEraseSize = 256;

// mkchip leaves the chip's geometry in the reserved bytes of the directory's
// own record: the tag, then the erase size and the base (little-endian).
constexpr char kGeometryTag[8] = {'v', 'x', 'f', 's', 'g', 'e', 'o', '1'};
constexpr size_t kGeometryOffEraseSize = kFisOffReserved + 8;
constexpr size_t kGeometryOffBase = kFisOffReserved + 12;

struct Geometry {
    uint32_t base;        // flash address of chip offset 0
    uint32_t erase_size;  // bytes per erase block
    uint64_t chip_size;   // bytes in the chip image
    uint64_t fis_offset;  // chip offset of the FIS directory
};

// Writes the geometry tag into the directory's own 256-byte record.
void geometry_tag_put(uint8_t *self_record, uint32_t erase_size, uint32_t base);

// Finds base, erase size and directory offset of a chip held in memory.
// Values already set in `g` (non-zero; fis_offset UINT64_MAX means unknown)
// are kept; the rest comes from the geometry tag, the directory's own record
// or the defaults. Returns false with a message in `err` when no directory
// is found.
bool chip_find_geometry(const uint8_t *chip, size_t chip_size, Geometry *g, bool base_given, bool erase_given,
                        bool fis_given, std::string *err);

// The directory of a chip whose geometry is known: its records up to the
// terminator (as many as parse when the bytes run out first).
void chip_directory(const uint8_t *chip, const Geometry &g, std::vector<FisRecord> *recs);

// Chip offset of the partition `rec` describes in *off; false when the
// partition does not lie inside the chip.
bool chip_window(const Geometry &g, const FisRecord &rec, uint64_t *off);

// Whether [off, off + len) is a non-empty run of whole erase blocks of
// erase_size inside a chip of chip_size bytes.
bool whole_blocks_inside(uint64_t off, uint64_t len, uint32_t erase_size, uint64_t chip_size);

// Reads the whole file at path into *out; false with errno set.
bool read_whole_file(const char *path, std::vector<uint8_t> *out);

// The geometry options of the commands, as getopt_long values.
enum : int { kOptBase = 0x100, kOptEraseSize, kOptFisOffset };

struct GeometryArgs {
    Geometry g = {kDefaultBase, kDefaultEraseSize, 0, 0};
    bool base_given = false;
    bool erase_given = false;
    bool fis_given = false;
};

// Takes option c with its argument into *ga. Returns 1 when taken, 0 when c
// is no geometry option, -1 after telling stderr ("CMD: ...") that the value
// is bad. An erase size must be a power of two of at least 256.
int geometry_option(const char *cmd, int c, const char *arg, GeometryArgs *ga);

}  // namespace flashsim
