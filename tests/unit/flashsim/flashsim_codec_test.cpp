// The flash simulator's FIS record codec, directory search, number parsing
// and fault plans.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "chip_geometry.h"
#include "flashsim.h"
#include "vlibc_io.h"

using namespace flashsim;

namespace {

// One input for parse_number, whether it must be accepted, and the value expected; value is only
// checked when ok is true.
struct NumberCase {
    const char *text;
    bool ok;
    uint64_t value;
};

// The table pins the accepted forms to plain decimal and 0x or 0X hex. A leading zero stays
// decimal, so "010" gives 10, not octal 8. Empty text, a bare "0x", trailing junk, a sign or a
// leading space all fail. 18446744073709551616 is 2^64, one past the largest value, and must be
// refused, while 0xFFFFFFFFFFFFFFFF is exactly UINT64_MAX and passes.
TEST(FlashsimNumbers, ParsesDecimalAndHexOnly) {
    const NumberCase cases[] = {
        {"0", true, 0},
        {"123", true, 123},
        {"0x7b", true, 0x7b},
        {"0X7B", true, 0x7b},
        {"0x20000", true, 0x20000},
        {"010", true, 10},
        {"", false, 0},
        {"0x", false, 0},
        {"12a", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"0x1g", false, 0},
        {"18446744073709551616", false, 0},
        {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
    };
    for (const NumberCase &c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(parse_number(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // parse_u32 takes up to 0xFFFFFFFF and refuses 0x100000000, one past it; the null call expects
    // false rather than a crash.
    uint32_t u;
    EXPECT_TRUE(parse_u32("0xFFFFFFFF", &u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_FALSE(parse_u32("0x100000000", &u));
    EXPECT_FALSE(parse_number(nullptr, nullptr));
}

TEST(FlashsimFis, EncodeIsLittleEndianAtFixedOffsets) {
    // A fixed seed keeps the 100 random records the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(42);
    for (int i = 0; i < 100; ++i) {
        FisRecord r;
        memset(&r, 0, sizeof(r));
        // len is 0 to 15, so after the memset the name always keeps a NUL within its first 16
        // bytes.
        int len = (int)(rng() % 16);
        for (int k = 0; k < len; ++k)
            r.name[k] = (char)('a' + rng() % 26);
        r.flash_base = rng();
        r.mem_base = rng();
        r.size = rng();
        r.entry_point = rng();
        r.data_length = rng();
        r.desc_cksum = rng();
        r.file_cksum = rng();
        uint8_t raw[kFisRecordSize];
        fis_encode(r, raw);
        // Each field's lowest byte must sit at off and its highest at off+3, which checks
        // little-endian order without trusting VLIBCGetLE32 alone; for example flash_base
        // 0x11223344 gives raw[16]=0x44 and raw[19]=0x11. The fields lie at 16 to 32 in steps of
        // 4, and the checksums at 248 and 252.
        const struct {
            size_t off;
            uint32_t v;
        } fields[] = {{16, r.flash_base},  {20, r.mem_base},    {24, r.size},       {28, r.entry_point},
                      {32, r.data_length}, {248, r.desc_cksum}, {252, r.file_cksum}};
        for (const auto &f : fields) {
            EXPECT_EQ(raw[f.off], (uint8_t)f.v);
            EXPECT_EQ(raw[f.off + 3], (uint8_t)(f.v >> 24));
            EXPECT_EQ(VLIBCGetLE32(raw + f.off), f.v);
        }
        // The reserved gap between the fixed fields and the checksums must come out zero; ASSERT
        // stops at the first bad byte instead of reporting up to a few hundred.
        for (size_t k = kFisOffReserved; k < kFisOffDescCksum; ++k)
            ASSERT_EQ(raw[k], 0);
        // Names longer than 15 characters are cut; byte 15 stays 0.
        EXPECT_EQ(raw[15], 0);
        // Decoding must give the encoded values back; names are compared only up to 15 characters.
        FisRecord back;
        fis_decode(raw, &back);
        EXPECT_EQ(strncmp(back.name, r.name, 15), 0);
        EXPECT_EQ(back.flash_base, r.flash_base);
        EXPECT_EQ(back.size, r.size);
        EXPECT_EQ(back.data_length, r.data_length);
        EXPECT_EQ(back.file_cksum, r.file_cksum);
    }
}

TEST(FlashsimFis, DirectoryEndsAtTheFirstErasedRecord) {
    // All four slots hold 0xFF, like erased flash, so the first record already ends the directory:
    // parsing succeeds with no records.
    std::vector<uint8_t> dir(4 * kFisRecordSize, 0xFF);
    std::vector<FisRecord> recs;
    EXPECT_TRUE(fis_parse(dir.data(), dir.size(), &recs));
    EXPECT_TRUE(recs.empty());

    // Slot 0 now starts with NUL and slot 1 with 'a'; neither reads as erased, so both count, and
    // slot 2, still 0xFF, ends the list at 2.
    dir[0] = 0x00;  // a record whose name starts with NUL still counts
    dir[kFisRecordSize] = 'a';
    EXPECT_TRUE(fis_parse(dir.data(), dir.size(), &recs));
    EXPECT_EQ(recs.size(), 2u);

    // No terminator before the bytes run out.
    for (size_t i = 0; i < 4; ++i)
        dir[i * kFisRecordSize] = 'x';
    // With every slot marked there is no terminator inside the buffer, so the parse fails. A
    // 100-byte buffer, shorter than one record, must not give records either.
    EXPECT_FALSE(fis_parse(dir.data(), dir.size(), &recs));
    EXPECT_FALSE(fis_parse(dir.data(), 100, &recs) && !recs.empty());

    // An implausibly long directory is refused.
    std::vector<uint8_t> big((kFisMaxRecords + 2) * kFisRecordSize, 'y');
    // The terminator sits in slot kFisMaxRecords+1, so kFisMaxRecords+1 records come before it,
    // one over the limit, and the directory is refused although it is terminated.
    big[(kFisMaxRecords + 1) * kFisRecordSize] = 0xFF;
    EXPECT_FALSE(fis_parse(big.data(), big.size(), &recs));
}

// Case is ignored, but otherwise the whole name must match: "rd" is not equal to its prefix of
// "rd.gz".
TEST(FlashsimFis, NamesCompareCaseInsensitivelyAndEscape) {
    EXPECT_TRUE(fis_name_equal("FIS Directory", "fis directory"));
    EXPECT_TRUE(fis_name_equal("", ""));
    EXPECT_FALSE(fis_name_equal("zImage", "zImage2"));
    EXPECT_FALSE(fis_name_equal("rd.gz", "rd"));
    // Quote, backslash, comma, control and high bytes become \x with two uppercase hex digits; a
    // space is escaped too unless keep_blank is set. For example "\x01\xff" becomes "\x01\xFF".
    const struct {
        const char *in;
        bool keep_blank;
        const char *out;
    } esc[] = {
        {"RedBoot Config", false, "RedBoot\\x20Config"},
        {"RedBoot Config", true, "RedBoot Config"},
        {"a\"b\\c,d", true, "a\\x22b\\x5Cc\\x2Cd"},
        {"\x01\xff", false, "\\x01\\xFF"},
    };
    for (const auto &e : esc)
        EXPECT_EQ(fis_escape_name(e.in, e.keep_blank), e.out) << e.in;
}

// A chip of `blocks` erase blocks with a directory in block `at`.
std::vector<uint8_t> make_chip(uint32_t base, uint32_t es, uint32_t blocks, uint32_t at, bool tag) {
    // The chip starts fully erased. Block `at` gets a zImage record and the directory's own
    // record, whose flash_base base+at*es points back at that block. When tag is set,
    // geometry_tag_put gets the directory record's slot, es and base.
    std::vector<uint8_t> chip((size_t)es * blocks, 0xFF);
    FisRecord recs[2];
    memset(recs, 0, sizeof(recs));
    strcpy(recs[0].name, "zImage");
    recs[0].flash_base = base;
    recs[0].size = es;
    strcpy(recs[1].name, kFisDirectoryName);
    recs[1].flash_base = base + at * es;
    recs[1].size = es;
    for (int i = 0; i < 2; ++i)
        fis_encode(recs[i], chip.data() + (size_t)at * es + i * kFisRecordSize);
    if (tag) geometry_tag_put(chip.data() + (size_t)at * es + kFisRecordSize, es, base);
    return chip;
}

TEST(FlashsimGeometry, FindsTheDirectoryByItsOwnRecord) {
    const struct {
        uint32_t base, es, blocks, at;
        bool tag;
        uint32_t expect_es;
    } cases[] = {
        {0x50000000, 0x10000, 16, 15, true, 0x10000},
        {0x50000000, 0x20000, 8, 3, true, 0x20000},
        {0x1000000, 0x10000, 8, 7, false, kDefaultEraseSize},
        {0, 0x10000, 4, 0, true, 0x10000},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> chip = make_chip(c.base, c.es, c.blocks, c.at, c.tag);
        Geometry g = {0, 0, 0, 0};
        std::string err;
        // The three false flags mean that no base, erase size or directory offset is given, so all
        // of them come from the chip's contents.
        ASSERT_TRUE(chip_find_geometry(chip.data(), chip.size(), &g, false, false, false, &err)) << err;
        EXPECT_EQ(g.base, c.base);
        EXPECT_EQ(g.erase_size, c.expect_es);
        EXPECT_EQ(g.fis_offset, (uint64_t)c.at * c.es);
        EXPECT_EQ(g.chip_size, chip.size());
    }
}

TEST(FlashsimGeometry, GivenValuesWinAndMustAgree) {
    // The directory is in block 6, so with base and erase size given its offset must be
    // 6*0x10000=0x60000.
    std::vector<uint8_t> chip = make_chip(0x50000000, 0x10000, 8, 6, true);
    std::string err;
    Geometry g = {0x50000000, 0x10000, 0, 0};
    ASSERT_TRUE(chip_find_geometry(chip.data(), chip.size(), &g, true, true, false, &err));
    EXPECT_EQ(g.fis_offset, 0x60000u);
    // A base that puts the directory elsewhere finds nothing.
    g = {0x40000000, 0, 0, 0};
    EXPECT_FALSE(chip_find_geometry(chip.data(), chip.size(), &g, true, false, false, &err));
    EXPECT_FALSE(err.empty());
    // An erased chip has no directory.
    std::vector<uint8_t> blank(0x40000, 0xFF);
    g = {0, 0, 0, 0};
    EXPECT_FALSE(chip_find_geometry(blank.data(), blank.size(), &g, false, false, false, &err));
    // --fis-offset reads the directory there even without its own record.
    g = {0, 0, 0, 0x60000};
    ASSERT_TRUE(chip_find_geometry(chip.data(), chip.size(), &g, false, false, true, &err));
    EXPECT_EQ(g.base, 0x50000000u);
    // An erased block there is an empty directory, not an error.
    g = {0, 0, 0, 0x50000};
    EXPECT_TRUE(chip_find_geometry(chip.data(), chip.size(), &g, false, false, true, &err));
    EXPECT_EQ(g.base, kDefaultBase);
    // An offset past the chip is.
    g = {0, 0, 0, chip.size()};
    EXPECT_FALSE(chip_find_geometry(chip.data(), chip.size(), &g, false, false, true, &err));
}

TEST(FlashsimGeometry, WindowsAndBlockRunsStayInsideTheChip) {
    // A 0x80000-byte chip at 0x50000000 in 0x10000 blocks. A window is inside when it starts at or
    // above the base and ends at or before base+0x80000, and its offset is flash_base minus base.
    // For example 0x50070000 gives 0x70000. A size of 0xFFFFFFFF would wrap a 32-bit end, so it
    // must be refused.
    const Geometry g = {0x50000000, 0x10000, 0x80000, 0x70000};
    const struct {
        uint32_t flash_base, size;
        bool inside;
        uint64_t off;
    } windows[] = {
        {0x50000000, 0x80000, true, 0},        // the whole chip
        {0x50070000, 0x10000, true, 0x70000},  // the last block
        {0x50070000, 0x10001, false, 0},       // one byte past the end
        {0x4FFF0000, 0x10000, false, 0},       // below the base
        {0x50090000, 0, false, 0},             // starts past the end
        {0x50000000, 0xFFFFFFFF, false, 0},    // size that would wrap
    };
    for (const auto &w : windows) {
        FisRecord r;
        memset(&r, 0, sizeof(r));
        r.flash_base = w.flash_base;
        r.size = w.size;
        // The sentinel shows that off is only compared when the window is accepted.
        uint64_t off = 0xDEAD;
        EXPECT_EQ(w.inside, chip_window(g, r, &off)) << std::hex << w.flash_base << "+" << w.size;
        if (w.inside) {
            EXPECT_EQ(w.off, off);
        }
    }
    // A run must be nonzero, start and end on 0x10000 boundaries, and end within 0x80000. The last
    // case's end is 0x10000+(2^64-0x10000)=2^64, which wraps to 0 and must still be refused.
    const struct {
        uint64_t off, len;
        bool ok;
    } runs[] = {
        {0, 0x10000, true},
        {0x70000, 0x10000, true},
        {0, 0, false},
        {0x8000, 0x10000, false},
        {0, 0x18000, false},
        {0x70000, 0x20000, false},
        {0x90000, 0x10000, false},
        {0x10000, UINT64_MAX - 0xFFFF, false},
    };
    for (const auto &r : runs) {
        EXPECT_EQ(r.ok, whole_blocks_inside(r.off, r.len, 0x10000, 0x80000)) << std::hex << r.off << "+" << r.len;
    }
}

// 1 means the option was taken. -1 means a bad value, reported on stderr with the program name and
// ": ". 0 means an option this function does not handle, with nothing printed and nothing marked
// as given. 256 is an accepted erase size but 128 is not, and 0x3000, not a power of two, is
// refused too.
TEST(FlashsimGeometry, OptionsTakeOnlyGoodValues) {
    const struct {
        int opt;
        const char *arg;
        int want;
    } cases[] = {
        {kOptBase, "0x10000000", 1},   {kOptBase, "0x100000000", -1},
        {kOptEraseSize, "0x10000", 1}, {kOptEraseSize, "256", 1},
        {kOptEraseSize, "128", -1},    {kOptEraseSize, "0x3000", -1},
        {kOptEraseSize, "0", -1},      {kOptFisOffset, "0x70000", 1},
        {kOptFisOffset, "junk", -1},   {'g', "x", 0},
    };
    for (const auto &c : cases) {
        GeometryArgs ga;
        testing::internal::CaptureStderr();
        int got = geometry_option("dump", c.opt, c.arg, &ga);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.want, got) << c.arg;
        EXPECT_EQ(c.want < 0, said.rfind("dump: ", 0) == 0) << said;
        EXPECT_EQ(c.want > 0, ga.base_given || ga.erase_given || ga.fis_given) << c.arg;
    }
    // Options add up in one GeometryArgs; a base that is never given keeps kDefaultBase.
    GeometryArgs ga;
    ASSERT_EQ(1, geometry_option("mount", kOptEraseSize, "0x20000", &ga));
    ASSERT_EQ(1, geometry_option("mount", kOptFisOffset, "0x7E0000", &ga));
    EXPECT_EQ(0x20000u, ga.g.erase_size);
    EXPECT_EQ(0x7E0000u, ga.g.fis_offset);
    EXPECT_EQ(kDefaultBase, ga.g.base);
}

// A spec is op:count:errno, with the errno given by name or number; corrupt and powercut take only
// a count. Counts may be hex, so 0x10 is stored as 16. Entries are appended in order, which is why
// it is the second write entry.
TEST(FlashsimFaults, ParsesEverySpecKind) {
    FaultPlan plan;
    std::string err;
    const char *good[] = {"erase:1:EIO", "write:3:EROFS", "read:2:5",   "ioctl:10:ENOTTY",
                          "corrupt:4",   "part:2:EACCES", "powercut:7", "write:0x10:EBADMSG"};
    for (const char *s : good)
        EXPECT_TRUE(fault_parse(s, &plan, &err)) << s << ": " << err;
    ASSERT_EQ(plan.nth[kOpErase].size(), 1u);
    EXPECT_EQ(plan.nth[kOpErase][0], std::make_pair((uint64_t)1, EIO));
    ASSERT_EQ(plan.nth[kOpWrite].size(), 2u);
    EXPECT_EQ(plan.nth[kOpWrite][1], std::make_pair((uint64_t)16, EBADMSG));
    EXPECT_EQ(plan.nth[kOpRead][0].second, 5);
    EXPECT_EQ(plan.nth[kOpIoctl][0].first, 10u);
    EXPECT_EQ(plan.corrupt, std::vector<uint64_t>{4});
    EXPECT_EQ(plan.part[0], std::make_pair(2u, EACCES));
    EXPECT_EQ(plan.powercut, 7u);

    // Refused: a zero or negative count, an unknown or zero errno, a third field on corrupt or
    // powercut, an unknown operation, an extra field, and part 70000.
    const char *bad[] = {"",
                         "write",
                         "write:1",
                         "write:0:EIO",
                         "write:1:ENOPE",
                         "write:1:0",
                         "write:-1:EIO",
                         "corrupt:0",
                         "corrupt:1:EIO",
                         "powercut:0",
                         "powercut:1:EIO",
                         "flip:1:EIO",
                         "write:1:EIO:extra",
                         "part:70000:EIO"};
    for (const char *s : bad) {
        // A fresh plan and a cleared err for each spec mean each failure, and its message, belongs
        // to that spec alone.
        FaultPlan p;
        err.clear();
        EXPECT_FALSE(fault_parse(s, &p, &err)) << s;
        EXPECT_FALSE(err.empty()) << s;
    }
}

// Known errnos round-trip through their names. An unnamed number prints as decimal and reads back
// the same, while an unknown name gives 0.
TEST(FlashsimFaults, ErrnoNamesRoundTrip) {
    for (int e : {EIO, EROFS, EACCES, EINVAL, ENOSPC, ETIMEDOUT, EBADMSG, EUCLEAN}) {
        EXPECT_EQ(errno_from_text(errno_name(e).c_str()), e);
    }
    EXPECT_EQ(errno_name(4000), "4000");
    EXPECT_EQ(errno_from_text("4000"), 4000);
    EXPECT_EQ(errno_from_text("EWHAT"), 0);
}

}  // namespace
