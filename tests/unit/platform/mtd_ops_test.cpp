// The VEXOMTD operations against the flash simulator: real MTD requests on a
// FUSE-served NOR chip (every block starts locked, as after power-on).
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "boot_flashsim_util.h"
#include "vexo_mtd.h"

namespace {

// Exercises the VEXOMTD calls on a simulated NOR chip with 64 KiB erase blocks; as these tests use
// it, mtd1 is 0x130000 bytes, mtd2 is locked and unlocked over 0x280000 bytes, and mtd5 yields a
// six-record FIS directory. Each test gets a new chip from SetUp. read_dev and write_dev go
// straight to a device node, not through the calls under test, so their results can be checked
// apart from them. Blocks start locked, so a test that erases must unlock first. Several tests
// also search the simulator's log for the exact request the driver received, and MtdLongName swaps
// in a two-partition layout to test name cutting end to end.
class MtdOps : public ::testing::Test {
protected:
    boottest::FlashChip chip;
    void SetUp() override {
        std::string why = boottest::skip_reason();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        // Every block is 0x10000 bytes; the sizes used below are multiples of it, except the one
        // the driver must refuse.
        ASSERT_TRUE(chip.start({"--erase-size", "0x10000"}));
    }

    // Reads up to n bytes from device k, looping because read may return fewer than asked; it
    // stops at end of device or on error and returns only what was read, so a shorter vector means
    // a short device.
    std::vector<uint8_t> read_dev(int k, size_t n) {
        std::vector<uint8_t> buf(n);
        int fd = open(chip.dev(k).c_str(), O_RDONLY | O_CLOEXEC);
        // A failed open is recorded, the loop is skipped, and an empty vector comes back.
        EXPECT_GE(fd, 0);
        size_t got = 0;
        while (fd >= 0 && got < n) {
            ssize_t r = read(fd, buf.data() + got, n - got);
            if (r <= 0) {
                break;
            }
            got += (size_t)r;
        }
        if (fd >= 0) {
            close(fd);
        }
        buf.resize(got);
        return buf;
    }

    bool write_dev(int k, const std::vector<uint8_t> &data) {
        int fd = open(chip.dev(k).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        // One write call only: a short write counts as failure and is not retried.
        ssize_t w = write(fd, data.data(), data.size());
        close(fd);
        return w == (ssize_t)data.size();
    }
};

TEST_F(MtdOps, DeviceInfoNeeds32BytesAndClearsTheWholeBuffer) {
    uint8_t info[40];
    memset(info, 0xAA, sizeof(info));
    // 31 bytes is one short of the 32 the call needs, so it is refused before the buffer is
    // touched.
    EXPECT_EQ(-1, VEXOMTDGetDeviceInfo(chip.dev(1).c_str(), info, 31));
    EXPECT_EQ(0xAA, info[0]) << "a rejected call must not touch the buffer";
    EXPECT_EQ(-1, VEXOMTDGetDeviceInfo(nullptr, info, 32));
    EXPECT_EQ(-1, VEXOMTDGetDeviceInfo(chip.dev(1).c_str(), nullptr, 32));
    ASSERT_EQ(0, VEXOMTDGetDeviceInfo(chip.dev(1).c_str(), info, (int)sizeof(info)));
    struct mtd_info_user mi;
    memcpy(&mi, info, sizeof(mi));
    EXPECT_EQ(mi.size, 0x130000u);
    EXPECT_EQ(mi.erasesize, 0x10000u);
    // Bytes past the first 32 come back zero, so the call clears the whole length it was given.
    for (size_t i = 32; i < sizeof(info); ++i) {
        EXPECT_EQ(info[i], 0) << "byte " << i;
    }
    EXPECT_EQ(-1, VEXOMTDGetDeviceInfo((chip.mnt + "/nosuch").c_str(), info, 32));
}

TEST_F(MtdOps, PartitionInfoCountOnlyThenExactCopy) {
    int len = -5;
    // A null buffer with length 0 is the count-only mode: it returns the record count and writes
    // the length needed, here 6 records of 256 bytes, 1536.
    int n = VEXOMTDGetPartitionInfo(chip.dev(5).c_str(), nullptr, 0, &len);
    ASSERT_EQ(6, n);
    EXPECT_EQ(6 * 256, len);
    std::vector<VEXO_FIS_RECORD> recs(6);
    int len2 = 0;
    // Passing exactly that length copies all six records and reports the same length again.
    ASSERT_EQ(6, VEXOMTDGetPartitionInfo(chip.dev(5).c_str(), recs.data(), len, &len2));
    EXPECT_EQ(len, len2);
    const char *names[] = {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(recs[i].name, names[i]);
    }
    EXPECT_EQ(recs[1].flash_base, 0x50020000u);
    EXPECT_EQ(recs[1].size, 0x130000u);
    EXPECT_EQ(recs[5].size, 0x10000u);
}

TEST_F(MtdOps, PartitionInfoRejectsTooSmallBufferAndBadModes) {
    std::vector<VEXO_FIS_RECORD> recs(6);
    int len = 1234;
    // 1280 bytes hold only five of the six records, so the call fails rather than copying part of
    // the directory.
    EXPECT_EQ(-1, VEXOMTDGetPartitionInfo(chip.dev(5).c_str(), recs.data(), 5 * 256, &len));
    EXPECT_EQ(1234, len) << "outLength is written only on success";
    EXPECT_EQ(-1, VEXOMTDGetPartitionInfo(chip.dev(5).c_str(), recs.data(), 0, &len));
    EXPECT_EQ(-1, VEXOMTDGetPartitionInfo(chip.dev(5).c_str(), recs.data(), -256, &len));
    EXPECT_EQ(-1, VEXOMTDGetPartitionInfo(chip.dev(5).c_str(), nullptr, 256, &len));
    EXPECT_EQ(-1, VEXOMTDGetPartitionInfo(chip.dev(5).c_str(), nullptr, 0, nullptr));
    EXPECT_EQ(-1, VEXOMTDGetPartitionInfo(nullptr, nullptr, 0, &len));
    EXPECT_EQ(1234, len);
}

TEST_F(MtdOps, ErasedFirstRecordIsAnEmptyDirectory) {
    // mtd0 holds no image: all erased.
    int len = 77;
    // An erased first record ends the directory at once: zero records and length 0.
    EXPECT_EQ(0, VEXOMTDGetPartitionInfo(chip.dev(0).c_str(), nullptr, 0, &len));
    EXPECT_EQ(0, len);
}

TEST_F(MtdOps, UnlockEraseWriteAndShortReadWithoutTerminator) {
    // Blocks start locked: an erase fails until the partition is unlocked.
    EXPECT_EQ(-1, VEXOMTDErasePartition(chip.dev(3).c_str()));
    ASSERT_EQ(0, VEXOMTDUnlock(chip.dev(3).c_str()));
    ASSERT_EQ(0, VEXOMTDErasePartition(chip.dev(3).c_str()));
    // One erase block read back must be all 0xFF after the erase.
    std::vector<uint8_t> got = read_dev(3, 0x10000);
    ASSERT_EQ(got.size(), 0x10000u);
    for (uint8_t b : got) {
        ASSERT_EQ(b, 0xFF);
    }
    // Records that start with 0x00 count; a device that ends before any
    // 0xFF record is a short read.
    ASSERT_TRUE(write_dev(3, std::vector<uint8_t>(0x10000, 0x00)));
    int len = 99;
    EXPECT_EQ(-1, VEXOMTDGetPartitionInfo(chip.dev(3).c_str(), nullptr, 0, &len));
    EXPECT_EQ(99, len);
    // Two zero records, then erased flash: a directory of two.
    ASSERT_EQ(0, VEXOMTDErasePartition(chip.dev(3).c_str()));
    ASSERT_TRUE(write_dev(3, std::vector<uint8_t>(512, 0x00)));
    // 512 zero bytes are two 256-byte records, and the erased record after them ends the
    // directory.
    EXPECT_EQ(2, VEXOMTDGetPartitionInfo(chip.dev(3).c_str(), nullptr, 0, &len));
    EXPECT_EQ(512, len);
}

TEST_F(MtdOps, LockOneLocksAnyOtherValueUnlocks) {
    struct Case {
        int lock;
        int eraseResult;
    } cases[] = {{1, -1}, {0, 0}, {1, -1}, {2, 0}, {-1, 0}};
    for (const auto &c : cases) {
        // Only 1 locks; 0, 2 and -1 all unlock, which the erase result after each one shows.
        ASSERT_EQ(0, VEXOMTDILock(chip.dev(2).c_str(), c.lock)) << c.lock;
        EXPECT_EQ(c.eraseResult, VEXOMTDErasePartition(chip.dev(2).c_str())) << c.lock;
    }
    bool sawLock = false, sawUnlock = false;
    for (const auto &l : chip.log_lines()) {
        // rfind at position 0 tests that the line starts with this text: the lock and unlock
        // requests must cover offset 0 to 0x280000.
        sawLock |= l.rfind("ioctl mtd2 MEMLOCK 0x0,0x280000", 0) == 0;
        sawUnlock |= l.rfind("ioctl mtd2 MEMUNLOCK 0x0,0x280000", 0) == 0;
    }
    EXPECT_TRUE(sawLock);
    EXPECT_TRUE(sawUnlock);
}

TEST_F(MtdOps, PartitionSizeRequestMovesTheWindow) {
    // Grows mtd1 from 0x130000 to 0x140000, one more erase block; the device info read next must
    // report the new size.
    ASSERT_EQ(0, VEXOMTDModifyPartitionSize(chip.dev(1).c_str(), 0x50020000u, 0x140000u));
    uint8_t info[32];
    ASSERT_EQ(0, VEXOMTDGetDeviceInfo(chip.dev(1).c_str(), info, 32));
    struct mtd_info_user mi;
    memcpy(&mi, info, sizeof(mi));
    EXPECT_EQ(mi.size, 0x140000u);
    // Not whole erase blocks: the driver refuses.
    EXPECT_EQ(-1, VEXOMTDModifyPartitionSize(chip.dev(1).c_str(), 0x50020000u, 0x1234u));
    bool seen = false;
    for (const auto &l : chip.log_lines()) {
        seen |= l == "ioctl mtd1 PARTSIZE 0x50020000,0x140000";
    }
    EXPECT_TRUE(seen);
}

TEST_F(MtdOps, FisEntryRequestRewritesTheRecord) {
    VEXO_FIS_ENTRY_REQ req;
    VEXOFisEntryReqBuild(&req, "RedBoot Config", 0x503D0000u, 0x10000u, 0x42u);
    // Record 4 of the directory is "RedBoot Config", so its data_length must now be 0x42.
    ASSERT_EQ(0, VEXOMTDModifyFISEntry(chip.dev(5).c_str(), &req));
    std::vector<VEXO_FIS_RECORD> recs(6);
    int len = 0;
    ASSERT_EQ(6, VEXOMTDGetPartitionInfo(chip.dev(5).c_str(), recs.data(), 6 * 256, &len));
    EXPECT_EQ(recs[4].data_length, 0x42u);
    EXPECT_EQ(-1, VEXOMTDModifyFISEntry(chip.dev(5).c_str(), nullptr));
    EXPECT_EQ(-1, VEXOMTDModifyFISEntry(nullptr, &req));
    VEXOFisEntryReqBuild(&req, "no such part", 0, 0, 0);
    // A name that matches no record is refused.
    EXPECT_EQ(-1, VEXOMTDModifyFISEntry(chip.dev(5).c_str(), &req));
    bool seen = false;
    for (const auto &l : chip.log_lines()) {
        // The log writes the space in the name as \x20, then the flash base, size and data length
        // as passed.
        seen |= l == "ioctl mtd5 FISENTRY RedBoot\\x20Config,0x503D0000,0x10000,0x42";
    }
    EXPECT_TRUE(seen);
}

class MtdLongName : public MtdOps {
    void SetUp() override {
        std::string why = boottest::skip_reason();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        // Partition 0 has a name of exactly 15 characters and mtd1 holds the FIS directory, so
        // chip.dev(1) takes the request.
        ASSERT_TRUE(chip.start({"--erase-size", "0x10000", "--part", "ABCDEFGHIJKLMNO:0:0x20000", "--part",
                                "FIS Directory:0x20000:0x10000"}));
    }
};

TEST_F(MtdLongName, TwentyCharacterNameReachesTheDriverCutTo15) {
    VEXO_FIS_ENTRY_REQ req;
    VEXOFisEntryReqBuild(&req, "ABCDEFGHIJKLMNOPQRST", 0x50000000u, 0x20000u, 0x99u);
    // The 20-character name reaches the driver cut to 15, matches partition 0, and that record
    // gets data_length 0x99.
    ASSERT_EQ(0, VEXOMTDModifyFISEntry(chip.dev(1).c_str(), &req));
    std::vector<VEXO_FIS_RECORD> recs(2);
    int len = 0;
    ASSERT_EQ(2, VEXOMTDGetPartitionInfo(chip.dev(1).c_str(), recs.data(), 512, &len));
    EXPECT_EQ(recs[0].data_length, 0x99u);
}

}  // namespace
