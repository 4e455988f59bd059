// mkchip: writes a NOR chip image with partitions, their images and the
// RedBoot FIS directory describing them.
#include "chip_geometry.h"
#include "flashsim.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace flashsim {
namespace {

// One partition of the layout, from a --part option or from default_layout: offset and size are
// byte counts from chip offset 0, and image names a file to copy in, empty for none, in which case
// the partition keeps the 0xFF fill.
struct PartSpec {
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string image;
};

// Writes the whole image next to the target and renames it over, so a
// failed run never leaves half a chip behind.
bool write_file_atomic(const char *path, const std::vector<uint8_t> &data) {
    char tmp[4096];
    // snprintf reports the length it wanted, so a path too long for the buffer with the suffix is
    // caught here instead of being cut silently.
    if ((size_t)snprintf(tmp, sizeof(tmp), "%s.XXXXXX", path) >= sizeof(tmp)) {
        errno = ENAMETOOLONG;
        return false;
    }
    // mkostemp replaces the XXXXXX in tmp and creates the file with mode 0600, which is why fchmod
    // below widens it to 0644.
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    // Each later step runs only while no error is recorded, so the first failure's errno is the
    // one reported; fsync comes before rename so the target name never points at unsynced bytes.
    int e = done == data.size() ? 0 : (errno ? errno : EIO);
    if (!e && fchmod(fd, 0644) != 0) e = errno;
    if (!e && fsync(fd) != 0) e = errno;
    if (close(fd) != 0 && !e) e = errno;
    if (!e && rename(tmp, path) != 0) e = errno;
    // Any failure removes the temporary file; errno is set again afterwards because unlink may
    // overwrite it.
    if (e) {
        unlink(tmp);
        errno = e;
        return false;
    }
    return true;
}

// Example with 64 blocks: kernel = (64 - 5) / 3 = 19, so RedBoot takes blocks 0-1, zImage 2-20,
// rd.gz 21-60 (40 blocks), then vendor 61, RedBoot Config 62 and the directory 63. The caller
// guarantees at least 8 blocks, so blocks - 5 cannot wrap and every size is at least 1.
void default_layout(uint64_t blocks, uint64_t es, std::vector<PartSpec> *parts) {
    // Boot loader 2 blocks, kernel a third of what the fixed partitions
    // leave, ramdisk the rest, then one block each for vendor data, the
    // boot loader's configuration and the directory, at the end of the chip
    // where RedBoot keeps them.
    const uint64_t kernel = (blocks - 5) / 3;
    const uint64_t table[6][2] = {{0, 2},          {2, kernel},     {2 + kernel, blocks - 5 - kernel},
                                  {blocks - 3, 1}, {blocks - 2, 1}, {blocks - 1, 1}};
    const char *names[6] = {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", kFisDirectoryName};
    for (int i = 0; i < 6; ++i) {
        PartSpec p;
        p.name = names[i];
        p.offset = table[i][0] * es;
        p.size = table[i][1] * es;
        parts->push_back(p);
    }
}

const char kUsage[] =
    "usage: vexo-flashsim mkchip OUT.img [--base 0xADDR] [--erase-size N] [--size N]\n"
    "                            [--part NAME:OFFSET:SIZE[:IMAGEFILE]]... [--image NAME=FILE]...\n";

}  // namespace

// Parses the options, settles the chip size and layout, applies the --image options, checks every
// partition, then builds the chip in memory and writes it in one go. Returns 0 on success, 2 for
// bad options or layouts and 1 when a file cannot be read or written.
int cmd_mkchip(int argc, char **argv) {
    GeometryArgs ga;
    uint64_t size = 0;
    std::vector<PartSpec> parts;
    std::vector<std::pair<std::string, std::string>> images;
    static const struct option opts[] = {{"base", required_argument, nullptr, kOptBase},
                                         {"erase-size", required_argument, nullptr, kOptEraseSize},
                                         {"size", required_argument, nullptr, 's'},
                                         {"part", required_argument, nullptr, 'p'},
                                         {"image", required_argument, nullptr, 'i'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    // getopt_long keeps its place in the global optind; setting it to 1 starts the scan just after
    // argv[0].
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        // Geometry options are offered first: 1 means taken, and -1 means geometry_option has
        // already printed the error.
        int taken = geometry_option("mkchip", c, optarg, &ga);
        if (taken < 0) return 2;
        if (taken > 0) continue;
        switch (c) {
            case 's':
                // Zero is refused because size 0 means "not given" further down.
                if (!parse_number(optarg, &size) || size == 0) {
                    fprintf(stderr, "mkchip: bad --size '%s'\n", optarg);
                    return 2;
                }
                break;
            case 'p': {
                PartSpec p;
                const char *a = optarg;
                // The name ends at the first colon, the offset at the second and the size at the
                // third; the image path keeps any further colons. Example:
                // "vendor:0x7A0000:0x20000:v.bin" gives name vendor, offset 0x7A0000, size 0x20000
                // and image v.bin.
                const char *c1 = strchr(a, ':');
                const char *c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
                if (!c1 || !c2) {
                    fprintf(stderr, "mkchip: --part wants NAME:OFFSET:SIZE[:IMAGEFILE]: '%s'\n", a);
                    return 2;
                }
                const char *c3 = strchr(c2 + 1, ':');
                p.name.assign(a, (size_t)(c1 - a));
                std::string off(c1 + 1, (size_t)(c2 - c1 - 1));
                std::string sz = c3 ? std::string(c2 + 1, (size_t)(c3 - c2 - 1)) : std::string(c2 + 1);
                if (c3) p.image = c3 + 1;
                if (!parse_number(off.c_str(), &p.offset) || !parse_number(sz.c_str(), &p.size)) {
                    fprintf(stderr, "mkchip: bad offset or size in --part '%s'\n", a);
                    return 2;
                }
                parts.push_back(p);
                break;
            }
            case 'i': {
                const char *eq = strchr(optarg, '=');
                if (!eq) {
                    fprintf(stderr, "mkchip: --image wants NAME=FILE: '%s'\n", optarg);
                    return 2;
                }
                // The split is at the first '=', so the file name may itself contain '='.
                images.emplace_back(std::string(optarg, (size_t)(eq - optarg)), std::string(eq + 1));
                break;
            }
            case 'h':
                return usage(kUsage, true);
            default:
                return usage(kUsage, false);
        }
    }
    if (optind + 1 != argc) return usage(kUsage, false);
    const char *out = argv[optind];
    const uint32_t base = ga.g.base, es = ga.g.erase_size;

    // The default layout is used only when no --part was given, and then with a size of 64 erase
    // blocks unless --size says otherwise.
    if (parts.empty()) {
        if (!size) size = (uint64_t)kDefaultChipBlocks * es;
        if (size % es || size / es < 8) {
            fprintf(stderr, "mkchip: the default layout needs a size of at least 8 erase blocks, in whole blocks\n");
            return 2;
        }
        default_layout(size / es, es, &parts);
    } else if (!size) {
        for (const PartSpec &p : parts)
            size = std::max(size, p.offset + p.size);
        size = (size + es - 1) / es * es;
    }
    if (size % es) {
        fprintf(stderr, "mkchip: chip size 0x%" PRIX64 " is not a whole number of erase blocks\n", size);
        return 2;
    }
    // Records hold 32-bit flash addresses, so base plus chip size may reach 4 GiB but must not
    // pass it.
    if ((uint64_t)base + size > 0x100000000ull) {
        fprintf(stderr, "mkchip: chip at 0x%08" PRIX32 " of 0x%" PRIX64 " bytes passes the 4 GiB address space\n", base,
                size);
        return 2;
    }
    // The --image options are applied only after all the --part options have been read, so their
    // order on the command line does not matter. Names match without regard to case, one option
    // may fill every partition that matches, and a later option for the same name replaces an
    // earlier one.
    for (auto &img : images) {
        bool found = false;
        for (PartSpec &p : parts) {
            if (fis_name_equal(p.name.c_str(), img.first.c_str())) {
                p.image = img.second;
                found = true;
            }
        }
        if (!found) {
            fprintf(stderr, "mkchip: --image names no partition: '%s'\n", img.first.c_str());
            return 2;
        }
    }

    int fis = -1;
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartSpec &p = parts[i];
        if (p.name.empty() || p.name.size() > kFisNameSize - 1) {
            fprintf(stderr, "mkchip: partition name must have 1 to 15 characters: '%s'\n", p.name.c_str());
            return 2;
        }
        if (!whole_blocks_inside(p.offset, p.size, es, size)) {
            fprintf(stderr,
                    "mkchip: partition '%s' (0x%" PRIX64 "+0x%" PRIX64 ") must be whole erase blocks of 0x%" PRIX32
                    " inside the chip of 0x%" PRIX64 "\n",
                    p.name.c_str(), p.offset, p.size, es, size);
            return 2;
        }
        for (size_t j = 0; j < i; ++j) {
            const PartSpec &q = parts[j];
            // Half-open ranges: [0, 0x40000) and [0x20000, 0x60000) overlap, while a partition
            // ending at 0x40000 and one starting there do not.
            if (p.offset < q.offset + q.size && q.offset < p.offset + p.size) {
                fprintf(stderr, "mkchip: partitions '%s' and '%s' overlap\n", q.name.c_str(), p.name.c_str());
                return 2;
            }
        }
        if (fis_name_equal(p.name.c_str(), kFisDirectoryName)) {
            if (fis >= 0) {
                fprintf(stderr, "mkchip: more than one \"%s\" partition\n", kFisDirectoryName);
                return 2;
            }
            fis = (int)i;
        }
    }
    if (fis < 0) {
        fprintf(stderr, "mkchip: the layout needs a \"%s\" partition to hold the directory\n", kFisDirectoryName);
        return 2;
    }
    if (!parts[(size_t)fis].image.empty()) {
        fprintf(stderr, "mkchip: the \"%s\" partition is written by mkchip itself\n", kFisDirectoryName);
        return 2;
    }
    // One record per partition plus one more whose first byte is 0xFF; the chip's 0xFF fill
    // supplies that end mark, and fis_parse stops at it.
    if ((parts.size() + 1) * kFisRecordSize > parts[(size_t)fis].size) {
        fprintf(stderr, "mkchip: %zu records and the end mark do not fit into the directory partition\n", parts.size());
        return 2;
    }
    // This refuses sizes that size_t cannot hold before the chip buffer is allocated.
    if (size > (uint64_t)SIZE_MAX / 2) {
        fprintf(stderr, "mkchip: chip too large\n");
        return 2;
    }

    // The chip starts as erased NOR, all 0xFF, so gaps between partitions and the unused rest of
    // the directory stay erased.
    std::vector<uint8_t> chip((size_t)size, 0xFF);
    std::vector<uint8_t> img;
    // Records go into the directory partition in the order of parts, which is the order of the
    // --part options or of the default layout.
    uint8_t *dir = chip.data() + parts[(size_t)fis].offset;
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartSpec &p = parts[i];
        FisRecord rec;
        memset(&rec, 0, sizeof(rec));
        snprintf(rec.name, sizeof(rec.name), "%s", p.name.c_str());
        // The check against the 4 GiB limit above keeps base plus offset within 32 bits.
        rec.flash_base = base + (uint32_t)p.offset;
        rec.size = (uint32_t)p.size;
        if (!p.image.empty()) {
            if (!read_whole_file(p.image.c_str(), &img)) {
                fprintf(stderr, "mkchip: cannot read '%s': %s\n", p.image.c_str(), strerror(errno));
                return 1;
            }
            if (img.size() > p.size) {
                fprintf(stderr, "mkchip: image '%s' (%zu bytes) does not fit into '%s' (0x%" PRIX64 ")\n",
                        p.image.c_str(), img.size(), p.name.c_str(), p.size);
                return 2;
            }
            memcpy(chip.data() + p.offset, img.data(), img.size());
            // data_length is the image's length, or 0 when the partition has no image.
            rec.data_length = (uint32_t)img.size();
        }
        uint8_t *r = dir + i * kFisRecordSize;
        fis_encode(rec, r);
        // The tag goes on after fis_encode, because fis_encode zeroes the whole record, reserved
        // bytes included.
        if ((int)i == fis) geometry_tag_put(r, es, base);
    }
    // Every check has passed before this point, so a rejected layout leaves the output path
    // untouched.
    if (!write_file_atomic(out, chip)) {
        fprintf(stderr, "mkchip: cannot write '%s': %s\n", out, strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace flashsim
