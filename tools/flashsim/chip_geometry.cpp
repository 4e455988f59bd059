// The geometry of a chip image.
//
// Method: a chip image is only bytes, so the tools find their bearings the
// way RedBoot does: the FIS directory lists itself. The directory is the
// run of 256-byte records at some chip offset that contains a record named
// "FIS Directory" whose flash address, minus that offset, is the chip's
// flash base. mkchip also leaves the erase size and base in the reserved
// bytes of that record (a tag the updater never touches) so that a mount
// needs no geometry options.
#include "chip_geometry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"

namespace flashsim {

namespace {

// The directory's record describing itself, or null.
const uint8_t *self_record(const uint8_t *dir, const std::vector<FisRecord> &recs) {
    for (size_t i = 0; i < recs.size(); ++i) {
        if (fis_name_equal(recs[i].name, kFisDirectoryName)) return dir + i * kFisRecordSize;
    }
    return nullptr;
}

bool has_tag(const uint8_t *rec) {
    return rec != nullptr && memcmp(rec + kFisOffReserved, kGeometryTag, sizeof(kGeometryTag)) == 0;
}

}  // namespace

void geometry_tag_put(uint8_t *self_record, uint32_t erase_size, uint32_t base) {
    memcpy(self_record + kFisOffReserved, kGeometryTag, sizeof(kGeometryTag));
    VLIBCPutLE32(self_record + kGeometryOffEraseSize, erase_size);
    VLIBCPutLE32(self_record + kGeometryOffBase, base);
}

bool chip_find_geometry(const uint8_t *chip, size_t chip_size, Geometry *g, bool base_given, bool erase_given,
                        bool fis_given, std::string *err) {
    g->chip_size = chip_size;
    std::vector<FisRecord> recs;
    if (fis_given) {
        if (g->fis_offset >= chip_size || !fis_parse(chip + g->fis_offset, chip_size - g->fis_offset, &recs)) {
            *err = "no FIS directory at the given offset";
            return false;
        }
        const uint8_t *self = self_record(chip + g->fis_offset, recs);
        if (has_tag(self)) {
            if (!erase_given) g->erase_size = VLIBCGetLE32(self + kGeometryOffEraseSize);
            if (!base_given) g->base = VLIBCGetLE32(self + kGeometryOffBase);
            return true;
        }
        if (!base_given) {
            if (self && VLIBCGetLE32(self + kFisOffFlashBase) >= g->fis_offset)
                g->base = VLIBCGetLE32(self + kFisOffFlashBase) - (uint32_t)g->fis_offset;
            else
                g->base = kDefaultBase;
        }
        if (!erase_given) g->erase_size = kDefaultEraseSize;
        return true;
    }
    // Look from the end, where RedBoot keeps the directory, in steps of the
    // smallest erase block a NOR chip has.
    const uint64_t step = erase_given ? g->erase_size : 0x1000;
    if (chip_size < kFisRecordSize) {
        *err = "chip image too small";
        return false;
    }
    for (uint64_t off = (chip_size - kFisRecordSize) / step * step;; off -= step) {
        if (chip[off] != 0xFF && fis_parse(chip + off, chip_size - off, &recs)) {
            const uint8_t *self = self_record(chip + off, recs);
            if (self) {
                uint32_t fb = VLIBCGetLE32(self + kFisOffFlashBase);
                bool ok = base_given ? (uint64_t)fb == (uint64_t)g->base + off : (uint64_t)fb >= off;
                if (ok && has_tag(self) && !erase_given) {
                    uint32_t es = VLIBCGetLE32(self + kGeometryOffEraseSize);
                    ok = es != 0 && off % es == 0;
                }
                if (ok) {
                    if (!base_given) g->base = fb - (uint32_t)off;
                    if (!erase_given)
                        g->erase_size = has_tag(self) ? VLIBCGetLE32(self + kGeometryOffEraseSize) : kDefaultEraseSize;
                    g->fis_offset = off;
                    return true;
                }
            }
        }
        if (off < step) break;
    }
    *err = "no FIS directory found in the chip (no \"FIS Directory\" record at its own address)";
    return false;
}

void chip_directory(const uint8_t *chip, const Geometry &g, std::vector<FisRecord> *recs) {
    recs->clear();
    if (g.fis_offset < g.chip_size) fis_parse(chip + g.fis_offset, g.chip_size - g.fis_offset, recs);
}

bool chip_window(const Geometry &g, const FisRecord &rec, uint64_t *off) {
    if (rec.flash_base < g.base) return false;
    uint64_t start = (uint64_t)rec.flash_base - g.base;
    if (start > g.chip_size || rec.size > g.chip_size - start) return false;
    *off = start;
    return true;
}

bool whole_blocks_inside(uint64_t off, uint64_t len, uint32_t erase_size, uint64_t chip_size) {
    return len != 0 && erase_size != 0 && off % erase_size == 0 && len % erase_size == 0 && off <= chip_size &&
           len <= chip_size - off;
}

bool read_whole_file(const char *path, std::vector<uint8_t> *out) {
    VLIBCFdGuard fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return false;
    out->clear();
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = VLIBCReadFull(fd.fd, buf, sizeof(buf));
        if (n < 0) return false;
        out->insert(out->end(), buf, buf + n);
        if ((size_t)n < sizeof(buf)) return true;
    }
}

int geometry_option(const char *cmd, int c, const char *arg, GeometryArgs *ga) {
    switch (c) {
        case kOptBase:
            if (!parse_u32(arg, &ga->g.base)) {
                fprintf(stderr, "%s: bad --base '%s'\n", cmd, arg);
                return -1;
            }
            ga->base_given = true;
            return 1;
        case kOptEraseSize: {
            uint32_t es = 0;
            if (!parse_u32(arg, &es) || es < kMinEraseSize || (es & (es - 1)) != 0) {
                fprintf(stderr, "%s: --erase-size must be a power of two of at least 256: '%s'\n", cmd, arg);
                return -1;
            }
            ga->g.erase_size = es;
            ga->erase_given = true;
            return 1;
        }
        case kOptFisOffset:
            if (!parse_number(arg, &ga->g.fis_offset)) {
                fprintf(stderr, "%s: bad --fis-offset '%s'\n", cmd, arg);
                return -1;
            }
            ga->fis_given = true;
            return 1;
        default:
            return 0;
    }
}

}  // namespace flashsim
