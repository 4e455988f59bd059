// The flash patch plan: erase-block arithmetic, keep/resize decisions, both
// passes of the size adjustment, the name lookups, and the whole plan built
// from a simulated chip's FIS directory and a package directory.
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "boot_flashsim_util.h"
#include "updt_patch.h"
#include "vexo_mtd.h"

namespace {

const uint32_t kEb = 0x20000;

VEXO_FIS_RECORD fis(const char *name, uint32_t base, uint32_t size, uint32_t datalen) {
    VEXO_FIS_RECORD r;
    memset(&r, 0, sizeof(r));
    snprintf(r.name, sizeof(r.name), "%s", name);
    r.flash_base = base;
    r.size = size;
    r.data_length = datalen;
    return r;
}

PATCHINFO rec(const char *part, uint32_t start, uint32_t size, int32_t balance, int32_t need = 1) {
    PATCHINFO p;
    memset(&p, 0, sizeof(p));
    p.part = part;
    p.file = part;
    p.start = start;
    p.size = size;
    p.balance = balance;
    p.fneedupdate = need;
    return p;
}

TEST(PatchPlan, KeepPartitionCountsBlocksOfTheFisEntry) {
    gEraseBlockSize = kEb;
    struct Case {
        uint32_t size, datalen;
        int32_t balance;
    } cases[] = {
        {16 * kEb, 16 * kEb, 0},                          // exactly full
        {16 * kEb, 16 * kEb + 1, -1},                     // one byte more needs one block more
        {16 * kEb, 15 * kEb + 1, 0},  {16 * kEb, 0, 16},  // empty partition
        {16 * kEb + 5, kEb, 15},                          // partition size rounds down
    };
    for (const auto &c : cases) {
        PATCHINFO p;
        memset(&p, 0x5A, sizeof(p));
        VEXO_FIS_RECORD f = fis("zImage", 0x50040000u, c.size, c.datalen);
        UPDTKeepPartition(&p, &f);
        EXPECT_EQ(p.balance, c.balance) << c.size << "/" << c.datalen;
        EXPECT_EQ(p.start, 0x50040000u);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.datalen, c.datalen);
        EXPECT_EQ(p.nresize, 0);
        EXPECT_EQ(p.fneedupdate, 0);
    }
}

TEST(PatchPlan, NeedResizeOnlyForNegativeBalanceWithinCount) {
    PATCHINFO plan[3] = {rec("a", 0, 0, 0), rec("b", 0, 0, 2), rec("c", 0, 0, -1)};
    struct Case {
        int count;
        int expect;
    } cases[] = {{3, 1}, {2, 0}, {1, 0}, {0, 0}, {-1, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTNeedResize(plan, c.count), c.expect) << c.count;
    }
    EXPECT_EQ(UPDTNeedResize(nullptr, 3), 0);
}

TEST(PatchPlan, FixedPartitionsByNameIgnoringCase) {
    struct Case {
        const char *name;
        int fixed;
    } cases[] = {{"vexocfg", 1}, {"VENDOR", 1}, {"RedBoot Config", 1}, {"fis directory", 1},
                 {"RedBoot", 0}, {"zImage", 0}, {"rd.gz", 0},          {nullptr, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTIsFixedPartition(c.name), c.fixed) << (c.name ? c.name : "(null)");
    }
}

// The kernel partition of 16 blocks gets an image of 16 blocks + 1 byte; the
// ramdisk partition has 3 spare blocks and lends one.
TEST(PatchPlan, KernelOneBlockTooLargeBorrowsFromTheRamdisk) {
    gEraseBlockSize = kEb;
    PATCHINFO plan[7] = {
        rec("RedBoot", 0x50000000u, 2 * kEb, 1, 0),
        rec("zImage", 0x50040000u, 16 * kEb, -1),
        rec("rd.gz", 0x50240000u, 40 * kEb, 3),
        rec("vendor", 0x50740000u, 2 * kEb, 1, 0),
        rec("RedBoot Config", 0x507C0000u, kEb, 1, 0),
        rec("FIS Directory", 0x507E0000u, kEb, 1, 0),
        {},
    };
    plan[0].file = "RedBoot.msys";
    ASSERT_EQ(1, UPDTNeedResize(plan, 6));
    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(plan, 6));
    EXPECT_EQ(0, UPDTNeedResize(plan, 6));
    // Kernel: same start, one block more.
    EXPECT_EQ(plan[1].start, 0x50040000u);
    EXPECT_EQ(plan[1].size, 17 * kEb);
    EXPECT_EQ(plan[1].nresize, 1);
    EXPECT_EQ(plan[1].balance, 0);
    // Ramdisk: one block up, one block smaller, written again.
    EXPECT_EQ(plan[2].start, 0x50260000u);
    EXPECT_EQ(plan[2].size, 39 * kEb);
    EXPECT_EQ(plan[2].nresize, -1);
    EXPECT_EQ(plan[2].balance, 2);
    EXPECT_EQ(plan[2].fneedupdate, 1);
    // Everything else where it was.
    EXPECT_EQ(plan[0].start, 0x50000000u);
    EXPECT_EQ(plan[0].size, 2 * kEb);
    EXPECT_EQ(plan[0].fneedupdate, 0);
    EXPECT_EQ(plan[3].start, 0x50740000u);
    EXPECT_EQ(plan[3].fneedupdate, 0);
    EXPECT_EQ(plan[5].start, 0x507E0000u);
}

// The boot loader is never a donor, even with the most spare blocks, nor are
// fixed partitions: with nothing else to give, the adjustment fails.
TEST(PatchPlan, NegativeBalanceWithoutDonorFails) {
    gEraseBlockSize = kEb;
    struct Case {
        int32_t bootLoader, ramdisk, vendor;
        int expect;
    } cases[] = {
        {9, 0, 9, -1},   // only the boot loader and a fixed partition have room
        {9, 1, 9, 0},    // the ramdisk's single spare block is enough
        {0, -2, 5, -1},  // both kernel and ramdisk short
    };
    for (const auto &c : cases) {
        PATCHINFO plan[5] = {
            rec("RedBoot", 0x50000000u, 10 * kEb, c.bootLoader, 0),
            rec("zImage", 0x50140000u, 16 * kEb, -1),
            rec("rd.gz", 0x50340000u, 8 * kEb, c.ramdisk),
            rec("vendor", 0x50440000u, 10 * kEb, c.vendor, 0),
            {},
        };
        plan[0].file = "RedBoot.msys";
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(plan, 4), c.expect) << c.bootLoader << "/" << c.ramdisk;
        EXPECT_EQ(plan[0].nresize, 0);
        EXPECT_EQ(plan[0].size, 10 * kEb);
        EXPECT_EQ(plan[3].nresize, 0);
    }
}

// Three blocks needed, taken one at a time from whichever neighbour has the
// most to spare; every partition behind moves by what was gained before it,
// and fixed partitions keep their place.
TEST(PatchPlan, BlocksMoveOneAtATimeAndPartitionsBehindShift) {
    gEraseBlockSize = kEb;
    PATCHINFO plan[6] = {
        rec("a", 0x0, 4 * kEb, -3),
        rec("b", 0x80000, 4 * kEb, 2, 0),
        rec("c", 0x100000, 4 * kEb, 3, 0),
        rec("vexocfg", 0x180000, 2 * kEb, 1, 0),
        rec("FIS Directory", 0x1C0000, kEb, 0, 0),
        {},
    };
    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(plan, 5));
    EXPECT_EQ(plan[0].nresize, 3);
    EXPECT_EQ(plan[0].balance, 0);
    EXPECT_EQ(plan[1].nresize + plan[2].nresize, -3);
    EXPECT_GE(plan[1].balance, 0);
    EXPECT_GE(plan[2].balance, 0);
    // c (3) gives first, then b and c alternate by balance: b 2->1, c 2->1.
    EXPECT_EQ(plan[1].nresize, -1);
    EXPECT_EQ(plan[2].nresize, -2);
    EXPECT_EQ(plan[0].start, 0x0u);
    EXPECT_EQ(plan[0].size, 7 * kEb);
    EXPECT_EQ(plan[1].start, 0x80000u + 3 * kEb);
    EXPECT_EQ(plan[1].size, 3 * kEb);
    EXPECT_EQ(plan[2].start, 0x100000u + 2 * kEb);
    EXPECT_EQ(plan[2].size, 2 * kEb);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plan[i].fneedupdate, 1) << i;
    }
    // c ends where it always ended; the fixed partitions did not move.
    EXPECT_EQ(plan[2].start + plan[2].size, 0x180000u);
    EXPECT_EQ(plan[3].start, 0x180000u);
    EXPECT_EQ(plan[3].size, 2 * kEb);
    EXPECT_EQ(plan[3].fneedupdate, 0);
    EXPECT_EQ(plan[4].fneedupdate, 0);
}

TEST(PatchPlan, NoResizeLeavesThePlanAlone) {
    gEraseBlockSize = kEb;
    PATCHINFO plan[3] = {rec("a", 0x0, 4 * kEb, 1, 1), rec("b", 0x80000, 4 * kEb, 0, 0), {}};
    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(plan, 2));
    EXPECT_EQ(plan[0].start, 0x0u);
    EXPECT_EQ(plan[0].size, 4 * kEb);
    EXPECT_EQ(plan[1].fneedupdate, 0);
}

TEST(PatchPlan, GetIdxByNameIgnoresCaseAndReportsMissing) {
    VEXO_FIS_RECORD dir[3] = {fis("RedBoot", 0, 0, 0), fis("zImage", 0, 0, 0), fis("zimage", 0, 0, 0)};
    struct Case {
        const char *name;
        int idx;
    } cases[] = {{"redboot", 0}, {"ZIMAGE", 1}, {"zImage", 1}, {"rd.gz", -1}, {"", -1}, {nullptr, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(GetIdxByName(c.name, dir, 3), c.idx) << (c.name ? c.name : "(null)");
    }
    EXPECT_EQ(GetIdxByName("zImage", nullptr, 3), -1);
    EXPECT_EQ(GetIdxByName("zImage", dir, 0), -1);
}

TEST(PatchPlan, DeviceByNameFromTheFlashTable) {
    UPDTLoadFlashPlan();
    EXPECT_EQ(gPatchInfoCount, 6);
    EXPECT_STREQ(gszDevMtdPartition, "/dev/mtd5");
    EXPECT_EQ(gPatchInfo[6].part, nullptr);
    struct Case {
        const char *name;
        const char *dev;
    } cases[] = {{"RedBoot", "/dev/mtd0"}, {"ZIMAGE", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
                 {"vendor", "/dev/mtd3"},  {"redboot config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(SzUPDTGetDeviceByName(c.name), c.dev) << c.name;
    }
    EXPECT_EQ(SzUPDTGetDeviceByName("vexocfg"), nullptr);
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);
}

TEST(PatchPlan, DiskTemplate) {
    UPDTLoadDiskPlan();
    ASSERT_EQ(gPatchInfoCount, 3);
    EXPECT_STREQ(gPatchInfo[0].file, "zImage");
    EXPECT_STREQ(gPatchInfo[1].file, "rd.bin");
    EXPECT_STREQ(gPatchInfo[1].part, "rd.gz");
    EXPECT_EQ(gPatchInfo[1].frequired, 1);
    EXPECT_EQ(gPatchInfo[2].frequired, 0);
    EXPECT_EQ(gPatchInfo[3].part, nullptr);
    UPDTLoadFlashPlan();
}

// The default chip of 64 blocks: RedBoot 2, zImage 19, rd.gz 40, vendor,
// RedBoot Config, FIS Directory; the data lengths of a flashed appliance.
std::vector<VEXO_FIS_RECORD> default_directory() {
    const uint32_t b = 0x50000000u;
    return {fis("RedBoot", b, 2 * kEb, kEb),
            fis("zImage", b + 2 * kEb, 19 * kEb, 12 * kEb),
            fis("rd.gz", b + 21 * kEb, 40 * kEb, 30 * kEb),
            fis("vendor", b + 61 * kEb, kEb, 100),
            fis("RedBoot Config", b + 62 * kEb, kEb, 0),
            fis("FIS Directory", b + 63 * kEb, kEb, 0)};
}

TEST(PatchPlan, PlansThatCannotBeCarriedOutAreRefusedUpFront) {
    const int64_t A = UPDT_IMAGE_ABSENT, U = UPDT_IMAGE_UNCHANGED;
    struct Case {
        const char *what;
        int64_t sizes[6];  // RedBoot.msys, zImage, rd.bin, vendor, RedBoot Config, FIS Directory
        int corrupt;       // index of a FIS entry whose data length exceeds its size, or -1
        int result;
    } cases[] = {
        {"kernel one block over, ramdisk donates", {U, 19 * kEb + 1, 20 * kEb, A, A, A}, -1, 0},
        {"boot loader and kernel both grow", {2 * kEb + 1, 19 * kEb + 1, 20 * kEb, A, A, A}, -1, 0},
        // The vendor partition is fixed: blocks lent to it would only shrink
        // the donor, and its write would fail after the kernel was erased.
        {"fixed vendor one block over", {U, 10 * kEb, 20 * kEb, kEb + 1, A, A}, -1, -1},
        {"fixed vendor exactly full", {U, 10 * kEb, 20 * kEb, kEb, A, A}, -1, 0},
        // The kept ramdisk would have to move, but there is no image to
        // write it from.
        {"kernel grows into a kept ramdisk", {U, 20 * kEb, A, A, A, A}, -1, -1},
        // A corrupted entry of a kept partition: its "data" would be grown
        // and rewritten from nothing.
        {"kept ramdisk entry longer than its size", {U, 10 * kEb, A, A, A, A}, 2, -1},
        {"kept vendor entry longer than its size", {U, 10 * kEb, 20 * kEb, A, A, A}, 3, -1},
        {"no donor with a spare block", {U, 19 * kEb + 1, 40 * kEb, A, A, A}, -1, -1},
        {"an empty image cannot be written", {U, 0, 20 * kEb, A, A, A}, -1, -1},
    };
    for (const auto &c : cases) {
        UPDTLoadFlashPlan();
        gEraseBlockSize = kEb;
        auto dir = default_directory();
        if (c.corrupt >= 0) {
            dir[c.corrupt].data_length = dir[c.corrupt].size + 1;
        }
        EXPECT_EQ(UPDTBuildPatchPlan(dir.data(), (int)dir.size(), c.sizes), c.result) << c.what;
        if (c.result != 0) {
            continue;
        }
        // What the planner accepted, the writer re-partitions and it holds.
        if (UPDTNeedResize(gPatchInfo, gPatchInfoCount)) {
            ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount)) << c.what;
        }
        EXPECT_EQ(0, UPDTCheckPatchPlan(gPatchInfo, gPatchInfoCount, dir.data(), (int)dir.size())) << c.what;
    }
    // Boot loader and kernel growing: the boot loader takes a third block,
    // the kernel moves up by one and grows by one, the ramdisk moves up by
    // two and gives two.
    UPDTLoadFlashPlan();
    gEraseBlockSize = kEb;
    auto dir = default_directory();
    const int64_t grow[6] = {2 * kEb + 1, 19 * kEb + 1, 20 * kEb, A, A, A};
    ASSERT_EQ(0, UPDTBuildPatchPlan(dir.data(), 6, grow));
    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount));
    EXPECT_EQ(gPatchInfo[0].size, 3 * kEb);
    EXPECT_EQ(gPatchInfo[1].start, dir[1].flash_base + kEb);
    EXPECT_EQ(gPatchInfo[1].size, 20 * kEb);
    EXPECT_EQ(gPatchInfo[2].start, dir[2].flash_base + 2 * kEb);
    EXPECT_EQ(gPatchInfo[2].size, 38 * kEb);
    EXPECT_EQ(gPatchInfo[3].fneedupdate, 0);
}

TEST(PatchPlan, CheckRefusesLayoutsThatCannotBeWritten) {
    gEraseBlockSize = kEb;
    auto dir = default_directory();
    auto plan_of = [&]() {
        std::vector<PATCHINFO> p;
        for (const auto &e : dir) {
            PATCHINFO r = rec(e.name, e.flash_base, e.size, 0, 0);
            r.part = strdup(e.name);
            r.datalen = e.data_length;
            p.push_back(r);
        }
        p[1].fneedupdate = 1;
        return p;
    };
    struct Case {
        const char *what;
        void (*edit)(std::vector<PATCHINFO> &);
        int result;
    } cases[] = {
        {"as it is", [](std::vector<PATCHINFO> &) {}, 0},
        {"off the erase-block grid", [](std::vector<PATCHINFO> &p) { p[1].start += 0x200; }, -1},
        {"a size of part of a block", [](std::vector<PATCHINFO> &p) { p[1].size -= 0x200; }, -1},
        {"past the FIS directory", [](std::vector<PATCHINFO> &p) { p[1].start += 60 * kEb; }, -1},
        {"before the boot loader", [](std::vector<PATCHINFO> &p) { p[1].start -= 3 * kEb; }, -1},
        {"image longer than the partition", [](std::vector<PATCHINFO> &p) { p[1].datalen = p[1].size + 1; }, -1},
        {"grown into the ramdisk", [](std::vector<PATCHINFO> &p) { p[1].size += kEb; }, -1},
        {"fixed partition moved", [](std::vector<PATCHINFO> &p) { p[3].start -= kEb; }, -1},
        {"moved, not written, not checked",
         [](std::vector<PATCHINFO> &p) {
             p[1].fneedupdate = 0;
             p[1].start += 1;
         },
         0},
    };
    for (const auto &c : cases) {
        auto p = plan_of();
        c.edit(p);
        EXPECT_EQ(UPDTCheckPatchPlan(p.data(), (int)p.size(), dir.data(), (int)dir.size()), c.result) << c.what;
        for (auto &r : p) {
            free((void *)r.part);
        }
    }
}

// UPDTInitPatchInfo against a simulated chip: the geometry comes from the
// FIS Directory device, the images from the working directory.
class PlanOnChip : public ::testing::Test {
protected:
    boottest::FlashChip chip;
    std::string pkg;
    std::vector<std::string> devs;
    std::vector<MTD_DEVICE_ENTRY> table;
    int savedCwd = -1;

    void SetUp() override {
        std::string why = boottest::skip_reason();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        // 64 blocks of 0x20000: RedBoot 2, zImage 19, rd.gz 40, vendor, config, FIS.
        ASSERT_TRUE(chip.start({}));
        const char *names[] = {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"};
        for (int i = 0; i < 6; ++i) {
            devs.push_back(chip.dev(i));
        }
        for (int i = 0; i < 6; ++i) {
            table.push_back({names[i], devs[i].c_str()});
        }
        table.push_back({nullptr, nullptr});
        UPDTLoadFlashPlan();
        gMtdDeviceTable = table.data();
        snprintf(gszDevMtdPartition, sizeof(gszDevMtdPartition), "%s", "unused");
        pkg = chip.dir + "/pkg";
        mkdir(pkg.c_str(), 0755);
        savedCwd = open(".", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(0, chdir(pkg.c_str()));
    }
    void TearDown() override {
        if (savedCwd >= 0) {
            EXPECT_EQ(0, fchdir(savedCwd));
            close(savedCwd);
        }
        gMtdDeviceTable = gFlashMtdDeviceTable;
    }
    void image(const char *name, size_t len) {
        std::string p = pkg + "/" + name;
        FILE *fp = fopen(p.c_str(), "we");
        ASSERT_NE(fp, nullptr);
        for (size_t i = 0; i < len; ++i) {
            fputc((int)(i * 7 % 251), fp);
        }
        fclose(fp);
    }
    std::vector<VEXO_FIS_RECORD> snapshot() {
        int len = 0;
        int n = VEXOMTDGetPartitionInfo(devs[5].c_str(), nullptr, 0, &len);
        std::vector<VEXO_FIS_RECORD> recs(n > 0 ? n : 0);
        if (n > 0) {
            VEXOMTDGetPartitionInfo(devs[5].c_str(), recs.data(), len, &len);
        }
        return recs;
    }
};

TEST_F(PlanOnChip, PackageWithoutImagesKeepsEverything) {
    auto snap = snapshot();
    ASSERT_EQ(snap.size(), 6u);
    ASSERT_EQ(0, UPDTInitPatchInfo(snap.data(), (int)snap.size()));
    EXPECT_EQ(gEraseBlockSize, kEb);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(gPatchInfo[i].fneedupdate, 0) << i;
        EXPECT_EQ(gPatchInfo[i].start, snap[i].flash_base) << i;
        EXPECT_EQ(gPatchInfo[i].size, snap[i].size) << i;
    }
    EXPECT_EQ(gPatchInfo[1].balance, 19);
}

TEST_F(PlanOnChip, ImagesAreCountedInErasedBlocks) {
    struct Case {
        size_t kernel, ramdisk;
        int32_t kernelBalance, ramdiskBalance;
        int result;
    } cases[] = {
        {19 * kEb, 40 * kEb, 0, 0, 0},        // both exactly full
        {19 * kEb + 1, 10 * kEb, -1, 30, 0},  // one byte over: one block short
        {1, 1, 18, 39, 0},
        // Alone it equals the span, so the span check lets it through, but
        // the ramdisk (kept, not in the package) cannot give 45 blocks: the
        // plan refuses what it could never write.
        {64 * kEb, 0, -45, 0, -1},
        {64 * kEb + 1, 0, -46, 0, -1},  // one block over the span
    };
    for (const auto &c : cases) {
        UPDTLoadFlashPlan();
        gMtdDeviceTable = table.data();
        unlink((pkg + "/zImage").c_str());
        unlink((pkg + "/rd.bin").c_str());
        image("zImage", c.kernel);
        if (c.ramdisk > 0) {
            image("rd.bin", c.ramdisk);
        }
        auto snap = snapshot();
        EXPECT_EQ(UPDTInitPatchInfo(snap.data(), (int)snap.size()), c.result) << c.kernel;
        EXPECT_EQ(gPatchInfo[1].fneedupdate, 1);
        EXPECT_EQ(gPatchInfo[1].datalen, (uint32_t)c.kernel);
        EXPECT_EQ(gPatchInfo[1].balance, c.kernelBalance) << c.kernel;
        if (c.result == 0) {
            EXPECT_EQ(gPatchInfo[2].balance, c.ramdisk ? c.ramdiskBalance : 40) << c.ramdisk;
            EXPECT_EQ(gPatchInfo[2].fneedupdate, c.ramdisk ? 1 : 0);
        }
    }
}

TEST_F(PlanOnChip, DirectoryWithoutFisRecordOrUnknownPartitionFails) {
    auto snap = snapshot();
    std::vector<VEXO_FIS_RECORD> noFis(snap.begin(), snap.begin() + 5);
    EXPECT_EQ(-1, UPDTInitPatchInfo(noFis.data(), 5));
    std::vector<VEXO_FIS_RECORD> noRamdisk = snap;
    noRamdisk.erase(noRamdisk.begin() + 2);
    EXPECT_EQ(-1, UPDTInitPatchInfo(noRamdisk.data(), 5));
    EXPECT_EQ(-1, UPDTInitPatchInfo(nullptr, 6));
    EXPECT_EQ(-1, UPDTInitPatchInfo(snap.data(), 0));
}

TEST_F(PlanOnChip, OnlyAMissingImageIsLeftOut) {
    // An image that cannot be opened must not pass for "not in the
    // package": the partition would silently keep its old image. A link at
    // the name is not followed, whatever it points at.
    struct Case {
        const char *what;
        const char *linkTarget;  // the kernel image is this symbolic link; null: a sparse file
        int result;
        int32_t fneedupdate;
    } cases[] = {
        {"dangling link", "no-such-file", -1, 0},
        {"link to a package file", "rd.bin", -1, 0},
        {"link loop (ELOOP)", "zImage", -1, 0},
        {"through a regular file (ENOTDIR)", "rd.bin/zImage", -1, 0},
        // Beyond 2 GiB: taken with its full size on the 32-bit appliance too,
        // and refused by the span check, not by the status call.
        {"3 GiB sparse image", nullptr, -1, 1},
    };
    for (const auto &c : cases) {
        UPDTLoadFlashPlan();
        gMtdDeviceTable = table.data();
        unlink((pkg + "/zImage").c_str());
        unlink((pkg + "/rd.bin").c_str());
        image("rd.bin", kEb);
        if (c.linkTarget != nullptr) {
            ASSERT_EQ(0, symlink(c.linkTarget, (pkg + "/zImage").c_str())) << c.what;
        } else {
            int fd = open((pkg + "/zImage").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(0, ftruncate64(fd, (off64_t)3 << 30));
            close(fd);
        }
        auto snap = snapshot();
        EXPECT_EQ(UPDTInitPatchInfo(snap.data(), (int)snap.size()), c.result) << c.what;
        EXPECT_EQ(gPatchInfo[1].fneedupdate, c.fneedupdate) << c.what;
        if (c.linkTarget == nullptr) {
            EXPECT_EQ(gPatchInfo[1].datalen, 0xC0000000u) << c.what;
        } else if (c.result == 0) {
            // Kept: the old entry's values, the ramdisk still planned.
            EXPECT_EQ(gPatchInfo[1].datalen, snap[1].data_length) << c.what;
            EXPECT_EQ(gPatchInfo[2].fneedupdate, 1) << c.what;
        }
    }
    unlink((pkg + "/zImage").c_str());
}

TEST_F(PlanOnChip, ImageThatIsNoPlainFileFailsWithoutWaiting) {
    // A FIFO would stall an open for reading until a writer comes; a
    // directory has no bytes to write.
    for (int kind = 0; kind < 2; ++kind) {
        UPDTLoadFlashPlan();
        gMtdDeviceTable = table.data();
        rmdir((pkg + "/zImage").c_str());
        unlink((pkg + "/zImage").c_str());
        ASSERT_EQ(0, kind == 0 ? mkfifo((pkg + "/zImage").c_str(), 0644) : mkdir((pkg + "/zImage").c_str(), 0755));
        auto snap = snapshot();
        EXPECT_EQ(-1, UPDTInitPatchInfo(snap.data(), (int)snap.size())) << kind;
        EXPECT_EQ(-1, UPDTPatchImageFd(1)) << kind;
    }
    rmdir((pkg + "/zImage").c_str());
    unlink((pkg + "/zImage").c_str());
}

TEST_F(PlanOnChip, PlanHoldsEachImageItMeasured) {
    image("zImage", 3 * kEb + 5);
    auto snap = snapshot();
    ASSERT_EQ(0, UPDTInitPatchInfo(snap.data(), (int)snap.size()));
    int fd = UPDTPatchImageFd(1);
    ASSERT_GE(fd, 0);
    // The name can go: the plan still holds the file it measured.
    ASSERT_EQ(0, unlink((pkg + "/zImage").c_str()));
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ((uint32_t)st.st_size, gPatchInfo[1].datalen);
    EXPECT_EQ(-1, UPDTPatchImageFd(2)) << "no ramdisk in the package";
    UPDTClosePatchImages();
    EXPECT_EQ(-1, UPDTPatchImageFd(1));
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the descriptor is closed";
}

// The checksum tool's answer: its first two words, each whole.
TEST(PatchPlan, ChecksumOutputTakesTwoWholeWords) {
    struct Case {
        const char *text;
        int result;
        const char *crc, *length;
    } cases[] = {
        {"1219131554 3\n", 0, "1219131554", "3"},
        {"1219131554 3 /dev/mtd0\n", 0, "1219131554", "3"},
        {"  \t4294967295\t262144", 0, "4294967295", "262144"},
        {"123456789012345 1\n", 0, "123456789012345", "1"},
        {"1234567890123456 1\n", -1, "", ""},  // a cut word would compare equal to another cut one
        {"1 1234567890123456\n", -1, "", ""},
        {"1219131554\n3\n", -1, "", ""},  // the length on the next line is not this answer
        {"", -1, "", ""},
        {"\n1 2\n", -1, "", ""},
    };
    for (const auto &c : cases) {
        char crc[UPDT_CKSUM_WORD_SIZE] = "x", len[UPDT_CKSUM_WORD_SIZE] = "y";
        EXPECT_EQ(c.result, UPDTParseChecksumOutput(c.text, strlen(c.text), crc, len)) << c.text;
        EXPECT_STREQ(c.crc, crc) << c.text;
        EXPECT_STREQ(c.length, len) << c.text;
    }
    // A NUL ends the line as a newline does.
    const char withNul[] = "12 34\0 56";
    char crc[UPDT_CKSUM_WORD_SIZE], len[UPDT_CKSUM_WORD_SIZE];
    ASSERT_EQ(0, UPDTParseChecksumOutput(withNul, sizeof(withNul) - 1, crc, len));
    EXPECT_STREQ("34", len);
    const char cut[] = "12\0 56";
    EXPECT_EQ(-1, UPDTParseChecksumOutput(cut, sizeof(cut) - 1, crc, len));
}

}  // namespace
