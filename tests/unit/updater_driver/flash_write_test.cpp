// Writing, verifying and rolling back flash partitions. The routines report
// progress into "/tmp/update.progress", so every test that reaches that point
// runs in a child with its own mount namespace and a fresh tmpfs on /tmp.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "boot_flashsim_util.h"
#include "updt_driver.h"
#include "updt_patch.h"
#include "vexo_mtd.h"

namespace {

#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) {                                                              \
            fprintf(stderr, "%s:%d check failed: %s\n", __FILE__, __LINE__, #cond); \
            return __LINE__;                                                        \
        }                                                                           \
    } while (0)

// Runs body in a child whose /tmp is a private tmpfs; its result is the
// child's exit status (0: every check held).
int in_private_tmp(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "size=64m") != 0) {
            fprintf(stderr, "private /tmp: %s\n", strerror(errno));
            _exit(250);
        }
        int rc = body();
        fflush(stderr);
        _exit(rc > 255 || rc < 0 ? 255 : (rc == 0 ? 0 : (rc % 250) + 1));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

std::string read_file(const std::string &p) {
    std::string s;
    FILE *fp = fopen(p.c_str(), "re");
    if (fp == nullptr) {
        return s;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
        s.append(buf, n);
    }
    fclose(fp);
    return s;
}

bool write_file(const std::string &p, const std::string &data) {
    FILE *fp = fopen(p.c_str(), "we");
    if (fp == nullptr) {
        return false;
    }
    bool ok = fwrite(data.data(), 1, data.size(), fp) == data.size();
    return fclose(fp) == 0 && ok;
}

std::string pattern(size_t len, unsigned seed) {
    std::string s(len, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < len; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

TEST(FlashWrite, ZeroLengthNullPathsAndZeroChunkAreRefused) {
    struct Case {
        const char *src, *dst;
        int64_t len;
        size_t chunk;
    } cases[] = {
        {"/etc/hostname", "/dev/null", 0, 16384},
        {nullptr, "/dev/null", 10, 16384},
        {"/etc/hostname", nullptr, 10, 16384},
        {"/etc/hostname", "/dev/null", 10, 0},
    };
    for (const auto &c : cases) {
        uint64_t before = gBytesDone;
        EXPECT_EQ(-1, UPDTCopyFile(c.src, c.dst, c.len, c.chunk));
        EXPECT_EQ(-1, UPDTVerifyFile(c.src, c.dst, c.len, c.chunk));
        EXPECT_EQ(before, gBytesDone);
    }
}

TEST(FlashWrite, CopyAndVerifyWholeFilesInChunks) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a private /tmp for the progress file needs root";
    }
    int rc = in_private_tmp([]() -> int {
        const std::string src = "/tmp/image", dev = "/tmp/device";
        const std::string img = pattern(100000, 1);
        CHECK(write_file(src, img));
        CHECK(write_file(dev, std::string(img.size(), '\0')));
        gBytesTotal = 400000;
        gBytesDone = 0;
        CHECK(UPDTCopyFile(src.c_str(), dev.c_str(), (int64_t)img.size(), 16384) == 0);
        CHECK(read_file(dev) == img);
        CHECK(gBytesDone == 100000);
        CHECK(UPDTVerifyFile(src.c_str(), dev.c_str(), (int64_t)img.size(), 8192) == 0);
        CHECK(gBytesDone == 200000);
        CHECK(read_file("/tmp/update.progress").rfind("P:80:", 0) == 0);
        // A file that does not hold exactly the planned length has changed
        // since it was measured: shorter or longer, the transfer fails.
        for (int64_t len : {(int64_t)img.size() + 1, (int64_t)img.size() - 1}) {
            CHECK(UPDTCopyFile(src.c_str(), dev.c_str(), len, 16384) == -1);
            CHECK(UPDTVerifyFile(src.c_str(), dev.c_str(), len, 8192) == -1);
        }
        // Through a descriptor the file is read from its first byte, wherever
        // the offset stood; a FIFO or a link at the name is not opened.
        int fd = open(src.c_str(), O_RDONLY | O_CLOEXEC);
        CHECK(fd >= 0);
        CHECK(lseek(fd, 777, SEEK_SET) == 777);
        CHECK(UPDTCopyFile(fd, src.c_str(), dev.c_str(), (int64_t)img.size(), 16384, false) == 0);
        CHECK(UPDTVerifyFile(fd, src.c_str(), dev.c_str(), (int64_t)img.size(), 8192, false) == 0);
        close(fd);
        CHECK(mkfifo("/tmp/fifo", 0600) == 0 && symlink(src.c_str(), "/tmp/link") == 0);
        CHECK(UPDTCopyFile("/tmp/fifo", dev.c_str(), 10, 16384) == -1);
        CHECK(UPDTCopyFile("/tmp/link", dev.c_str(), (int64_t)img.size(), 16384) == -1);
        CHECK(UPDTVerifyFile("/tmp/link", dev.c_str(), (int64_t)img.size(), 8192) == -1);
        // One flipped byte, or a device that ends early, fails the verify.
        std::string bad = img;
        bad[50000] ^= 1;
        CHECK(write_file(dev, bad));
        CHECK(UPDTVerifyFile(src.c_str(), dev.c_str(), (int64_t)img.size(), 8192) == -1);
        CHECK(write_file(dev, img.substr(0, 50000)));
        CHECK(UPDTVerifyFile(src.c_str(), dev.c_str(), (int64_t)img.size(), 8192) == -1);
        // Missing source or destination.
        CHECK(UPDTCopyFile("/tmp/nosuch", dev.c_str(), 10, 16384) == -1);
        CHECK(UPDTCopyFile(src.c_str(), "/tmp/nosuch", 10, 16384) == -1);
        // Progress never passes 100 even when the files outgrow the plan.
        gBytesTotal = 10;
        CHECK(UPDTCopyFile(src.c_str(), dev.c_str(), (int64_t)img.size(), 16384) == 0);
        CHECK(read_file("/tmp/update.progress").rfind("P:100:", 0) == 0);
        return 0;
    });
    EXPECT_EQ(0, rc);
}

// The chip of these tests: 64 blocks of 0x20000 at 0x50000000, RedBoot 2,
// zImage 19, rd.gz 40, vendor 1, RedBoot Config 1, FIS Directory 1, with old
// images in zImage and rd.gz.
class FlashOnChip : public ::testing::Test {
protected:
    boottest::FlashChip chip;
    std::vector<std::string> devs;
    std::vector<MTD_DEVICE_ENTRY> table;
    std::string pkg;

    void SetUp() override {
        std::string why = boottest::skip_reason();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        // Under /var/tmp: the children below put their own tmpfs over /tmp.
        char tmpl[] = "/var/tmp/boot-img-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        imgdir = tmpl;
        ASSERT_TRUE(write_file(imgdir + "/oldk", pattern(12 * 0x20000 + 777, 2)));
        ASSERT_TRUE(write_file(imgdir + "/oldr", pattern(30 * 0x20000 + 1234, 3)));
        ASSERT_TRUE(chip.start({"--image", "zImage=" + imgdir + "/oldk", "--image", "rd.gz=" + imgdir + "/oldr"}, {},
                               "/var/tmp"));
        const char *names[] = {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"};
        for (int i = 0; i < 6; ++i) {
            devs.push_back(chip.dev(i));
        }
        for (int i = 0; i < 6; ++i) {
            table.push_back({names[i], devs[i].c_str()});
        }
        table.push_back({nullptr, nullptr});
        pkg = chip.dir + "/pkg";
        mkdir(pkg.c_str(), 0755);
    }
    void TearDown() override {
        if (!imgdir.empty()) {
            boottest::run_argv({"/bin/rm", "-rf", imgdir});
        }
    }
    std::string imgdir;

    // Loads the flash plan with this chip's devices and the package dir.
    void load() {
        UPDTLoadFlashPlan();
        gMtdDeviceTable = table.data();
        snprintf(gszDevMtdPartition, sizeof(gszDevMtdPartition), "%s", devs[5].c_str());
        snprintf(gszUpdateDir, sizeof(gszUpdateDir), "%s", pkg.c_str());
    }
};

std::vector<VEXO_FIS_RECORD> snapshot(const std::string &fisDev) {
    int len = 0;
    int n = VEXOMTDGetPartitionInfo(fisDev.c_str(), nullptr, 0, &len);
    std::vector<VEXO_FIS_RECORD> recs(n > 0 ? n : 0);
    if (n > 0) {
        VEXOMTDGetPartitionInfo(fisDev.c_str(), recs.data(), len, &len);
    }
    return recs;
}

std::string read_dev(const std::string &dev, size_t len) {
    std::string s = read_file(dev);
    return s.substr(0, len);
}

TEST_F(FlashOnChip, ZeroTotalDoesNotDivideAndZeroLengthImageFailsEveryAttempt) {
    load();
    int rc = in_private_tmp([this]() -> int {
        CHECK(write_file(pkg + "/zImage", ""));
        auto snap = snapshot(devs[5]);
        CHECK(snap.size() == 6);
        gEraseBlockSize = 0x20000;
        for (int i = 0; i < 6; ++i) {
            UPDTKeepPartition(&gPatchInfo[i], &snap[i]);
        }
        // A moved partition whose FIS entry had no data: datalen 0.
        gPatchInfo[1].fneedupdate = 1;
        gPatchInfo[1].datalen = 0;
        CHECK(UPDTDoPatch(snap.data(), 6) == -1);
        CHECK(gBytesTotal == 0);
        CHECK(read_file("/tmp/update.progress").rfind("P:60:", 0) == 0);
        return 0;
    });
    EXPECT_EQ(0, rc);
    int erases = 0;
    for (const auto &l : chip.log_lines()) {
        erases += l.rfind("erase mtd1 ", 0) == 0;
    }
    EXPECT_EQ(erases, 3) << "three attempts, each erased";
}

// A kernel one block too large: the ramdisk lends a block, both are written
// and verified, the FIS directory follows, and the rollback then gives back
// the chip byte for byte.
TEST_F(FlashOnChip, PatchWithResizeThenRollBackRestoresEveryByte) {
    const std::string original = read_file(chip.chip);
    ASSERT_FALSE(original.empty());
    load();
    const std::string kernel = pattern(19 * 0x20000 + 1, 4);
    const std::string ramdisk = pattern(20 * 0x20000 + 99, 5);
    ASSERT_TRUE(write_file(pkg + "/zImage", kernel));
    ASSERT_TRUE(write_file(pkg + "/rd.bin", ramdisk));
    int rc = in_private_tmp([&]() -> int {
        CHECK(chdir(pkg.c_str()) == 0);
        auto snap = snapshot(devs[5]);
        CHECK(snap.size() == 6);
        CHECK(UPDTInitPatchInfo(snap.data(), 6) == 0);
        CHECK(gPatchInfo[1].balance == -1);
        CHECK(UPDTBackupOldPartition(snap.data(), 6) == 0);
        for (const char *n : {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"}) {
            struct stat st;
            CHECK(stat((pkg + "/b@ckup/mtd_" + n).c_str(), &st) == 0);
        }
        CHECK(UPDTDoPatch(snap.data(), 6) == 0);
        CHECK(read_file("/tmp/update.progress").rfind("P:100:", 0) == 0);
        auto after = snapshot(devs[5]);
        CHECK(after[1].flash_base == 0x50040000u && after[1].size == 20 * 0x20000u);
        CHECK(after[1].data_length == kernel.size());
        CHECK(after[2].flash_base == 0x50040000u + 20 * 0x20000u && after[2].size == 39 * 0x20000u);
        CHECK(after[2].data_length == ramdisk.size());
        CHECK(read_dev(devs[1], kernel.size()) == kernel);
        CHECK(read_dev(devs[2], ramdisk.size()) == ramdisk);
        CHECK(UPDTRollBack(snap.data(), 6) == 0);
        auto back = snapshot(devs[5]);
        for (int i = 0; i < 6; ++i) {
            CHECK(back[i].flash_base == snap[i].flash_base && back[i].size == snap[i].size &&
                  back[i].data_length == snap[i].data_length);
        }
        return 0;
    });
    EXPECT_EQ(0, rc);
    if (rc != 0) {
        for (const auto &l : chip.log_lines()) {
            fprintf(stderr, "  op: %s\n", l.c_str());
        }
    }
    EXPECT_TRUE(read_file(chip.chip) == original) << "the chip is not bit-exact after the rollback";
}

}  // namespace
