// dump: the FIS directory of a chip image, one line per record, with
// checksums of each partition's bytes.
#include "flashsim.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace flashsim {
namespace {

const char kUsage[] =
    "usage: vexo-flashsim dump CHIP.img [--base 0xADDR] [--erase-size N] [--fis-offset N] [--geometry]\n";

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

int cmd_dump(int argc, char **argv) {
    Geometry g = {kDefaultBase, kDefaultEraseSize, 0, 0};
    bool base_given = false, erase_given = false, fis_given = false, show_geometry = false;
    static const struct option opts[] = {{"base", required_argument, nullptr, 'b'},
                                         {"erase-size", required_argument, nullptr, 'e'},
                                         {"fis-offset", required_argument, nullptr, 'f'},
                                         {"geometry", no_argument, nullptr, 'g'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        switch (c) {
        case 'b':
            if (!parse_u32(optarg, &g.base)) {
                fprintf(stderr, "dump: bad --base '%s'\n", optarg);
                return 2;
            }
            base_given = true;
            break;
        case 'e':
            if (!parse_u32(optarg, &g.erase_size) || g.erase_size == 0) {
                fprintf(stderr, "dump: bad --erase-size '%s'\n", optarg);
                return 2;
            }
            erase_given = true;
            break;
        case 'f':
            if (!parse_number(optarg, &g.fis_offset)) {
                fprintf(stderr, "dump: bad --fis-offset '%s'\n", optarg);
                return 2;
            }
            fis_given = true;
            break;
        case 'g':
            show_geometry = true;
            break;
        case 'h':
            fputs(kUsage, stdout);
            return 0;
        default:
            fputs(kUsage, stderr);
            return 2;
        }
    }
    if (optind + 1 != argc) {
        fputs(kUsage, stderr);
        return 2;
    }
    const char *path = argv[optind];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "dump: cannot open '%s': %s\n", path, strerror(errno));
        return 1;
    }
    std::vector<uint8_t> chip;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fprintf(stderr, "dump: cannot read '%s': %s\n", path, strerror(errno));
            close(fd);
            return 1;
        }
        if (n == 0) break;
        chip.insert(chip.end(), buf, buf + n);
    }
    close(fd);

    std::string err;
    if (!chip_find_geometry(chip.data(), chip.size(), &g, base_given, erase_given, fis_given, &err)) {
        fprintf(stderr, "dump: %s: %s\n", path, err.c_str());
        return 1;
    }
    std::vector<FisRecord> recs;
    fis_parse(chip.data() + g.fis_offset, chip.size() - g.fis_offset, &recs);
    if (show_geometry) {
        printf("# base=0x%08" PRIX32 " erase_size=0x%" PRIX32 " chip_size=0x%" PRIX64 " fis_offset=0x%" PRIX64 "\n",
               g.base, g.erase_size, g.chip_size, g.fis_offset);
    }
    for (size_t i = 0; i < recs.size(); ++i) {
        const FisRecord &r = recs[i];
        char crcs[64];
        uint64_t start = (uint64_t)r.flash_base - g.base;
        if (r.flash_base >= g.base && start + r.size <= chip.size()) {
            uint64_t dl = r.data_length <= r.size ? r.data_length : r.size;
            snprintf(crcs, sizeof(crcs), "crc32=0x%08" PRIX32 " data_crc32=0x%08" PRIX32,
                     crc_of(chip.data() + start, r.size), crc_of(chip.data() + start, dl));
        } else {
            snprintf(crcs, sizeof(crcs), "crc32=outside data_crc32=outside");
        }
        printf("mtd%zu \"%s\" flash_base=0x%08" PRIX32 " size=0x%08" PRIX32 " data_length=0x%08" PRIX32 " %s\n", i,
               fis_escape_name(r.name, true).c_str(), r.flash_base, r.size, r.data_length, crcs);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace flashsim
