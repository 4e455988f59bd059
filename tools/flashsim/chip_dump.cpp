// dump: the FIS directory of a chip image, one line per record, with
// checksums of each partition's bytes.
#include "chip_geometry.h"
#include "flashsim.h"

#include <getopt.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace flashsim {
namespace {

const char kUsage[] =
    "usage: vexo-flashsim dump CHIP.img [--base 0xADDR] [--erase-size N] [--fis-offset N] [--geometry]\n";

// crc32 takes its length as a uInt, so a long window is fed in pieces of at most 0x40000000 bytes;
// a length of 0 returns the CRC of no bytes.
uint32_t crc_of(const uint8_t *p, uint64_t len) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (len > 0) {
        uInt n = len > 0x40000000u ? 0x40000000u : (uInt)len;
        crc = crc32(crc, p, n);
        p += n;
        len -= n;
    }
    return (uint32_t)crc;
}

}  // namespace

// Returns 0 on success, 1 when the image cannot be read, has no geometry or stdout fails, and 2
// for a bad geometry value.
int cmd_dump(int argc, char **argv) {
    GeometryArgs ga;
    bool show_geometry = false;
    static const struct option opts[] = {{"base", required_argument, nullptr, kOptBase},
                                         {"erase-size", required_argument, nullptr, kOptEraseSize},
                                         {"fis-offset", required_argument, nullptr, kOptFisOffset},
                                         {"geometry", no_argument, nullptr, 'g'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    // Restarts argument scanning at argv[1], whatever an earlier getopt pass left in optind.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        // Geometry options are tried first: a negative result is a bad value, a positive one means
        // the option was consumed.
        int taken = geometry_option("dump", c, optarg, &ga);
        if (taken < 0) return 2;
        if (taken > 0) continue;
        switch (c) {
            case 'g':
                show_geometry = true;
                break;
            case 'h':
                return usage(kUsage, true);
            default:
                return usage(kUsage, false);
        }
    }
    // Exactly one argument, the image path, must remain after the options.
    if (optind + 1 != argc) return usage(kUsage, false);
    const char *path = argv[optind];
    std::vector<uint8_t> chip;
    if (!read_whole_file(path, &chip)) {
        fprintf(stderr, "dump: cannot read '%s': %s\n", path, strerror(errno));
        return 1;
    }

    Geometry &g = ga.g;
    std::string err;
    // Values given on the command line are kept; chip_find_geometry fills in only the ones not
    // given.
    if (!chip_find_geometry(chip.data(), chip.size(), &g, ga.base_given, ga.erase_given, ga.fis_given, &err)) {
        fprintf(stderr, "dump: %s: %s\n", path, err.c_str());
        return 1;
    }
    std::vector<FisRecord> recs;
    chip_directory(chip.data(), g, &recs);
    if (show_geometry) {
        printf("# base=0x%08" PRIX32 " erase_size=0x%" PRIX32 " chip_size=0x%" PRIX64 " fis_offset=0x%" PRIX64 "\n",
               g.base, g.erase_size, g.chip_size, g.fis_offset);
    }
    for (size_t i = 0; i < recs.size(); ++i) {
        const FisRecord &r = recs[i];
        char crcs[64];
        uint64_t start = 0;
        // A record whose range does not lie wholly inside the image under this base gets "outside"
        // for both checksums instead of a read past the buffer.
        if (chip_window(g, r, &start)) {
            // data_crc32 covers data_length capped at size: size 0x20000 with data_length 0x30000
            // checksums 0x20000 bytes.
            uint64_t dl = r.data_length <= r.size ? r.data_length : r.size;
            snprintf(crcs, sizeof(crcs), "crc32=0x%08" PRIX32 " data_crc32=0x%08" PRIX32,
                     crc_of(chip.data() + start, r.size), crc_of(chip.data() + start, dl));
        } else {
            snprintf(crcs, sizeof(crcs), "crc32=outside data_crc32=outside");
        }
        printf("mtd%zu \"%s\" flash_base=0x%08" PRIX32 " size=0x%08" PRIX32 " data_length=0x%08" PRIX32 " %s\n", i,
               fis_escape_name(r.name, true).c_str(), r.flash_base, r.size, r.data_length, crcs);
    }
    // Write errors of buffered output show up only at the flush, so it decides the exit status.
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace flashsim
