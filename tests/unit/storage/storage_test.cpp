// The storage queries: volume path kinds, MBR partitions of a disk image,
// mount-table lookups in a private mount namespace.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "storage.h"
#include "vlibc_strlist.h"

namespace {

// "/volume" followed only by digits is internal with that number; the USB, SATA and X forms get
// their own kinds and leave number at -1; a number too large for int32 (99999999999) or trailing
// letters make it other.
TEST(VolumePathParse, TellsInternalFromOtherKinds) {
    struct Case {
        const char *path;
        STORAGE_VOLUME_KIND kind;
        int32_t number;
    };
    const Case cases[] = {
        {"/volume1", STORAGE_VOLUME_INTERNAL, 1},
        {"/volume12", STORAGE_VOLUME_INTERNAL, 12},
        {"/volume3/sub dir", STORAGE_VOLUME_INTERNAL, 3},
        {"/volumeUSB1/usbshare", STORAGE_VOLUME_USB, -1},
        {"/volumeSATA1/satashare", STORAGE_VOLUME_SATA, -1},
        {"/volumeX1", STORAGE_VOLUME_X, -1},
        {"/volume", STORAGE_VOLUME_OTHER, -1},
        {"/volume1a", STORAGE_VOLUME_OTHER, -1},
        {"/volume99999999999", STORAGE_VOLUME_OTHER, -1},
        {"/vol1", STORAGE_VOLUME_OTHER, -1},
        {"volume1", STORAGE_VOLUME_OTHER, -1},
        {"", STORAGE_VOLUME_OTHER, -1},
    };
    for (const Case &c : cases) {
        int32_t number = -1;
        EXPECT_EQ(VEXOVolumePathParse(c.path, &number), c.kind) << c.path;
        EXPECT_EQ(number, c.number) << c.path;
    }
    // A null path and a null number are accepted and give other.
    EXPECT_EQ(VEXOVolumePathParse(nullptr, nullptr), STORAGE_VOLUME_OTHER);
}

// Writes v as four little-endian bytes; 2048 (0x800) becomes 00 08 00 00.
void PutLe32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = (unsigned char)(v >> (8 * i));
    }
}

// Each test gets its own temporary image file, made empty in SetUp and removed in TearDown.
class DiskImage : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mbr_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override { unlink(path.c_str()); }
    // entries: {type, start, sectors} for partitions 1..4.
    void Write(const std::vector<std::vector<uint32_t>> &entries, bool signature = true) {
        // One 512-byte sector: entry i starts at 0x1BE + 16*i, with the type at byte 4 and the
        // little-endian start and sector count at bytes 8 and 12; the 0x55 0xAA signature goes in
        // the last two bytes unless signature is false.
        unsigned char mbr[512] = {};
        for (size_t i = 0; i < entries.size(); ++i) {
            unsigned char *e = mbr + 0x1BE + 16 * i;
            e[4] = (unsigned char)entries[i][0];
            PutLe32(e + 8, entries[i][1]);
            PutLe32(e + 12, entries[i][2]);
        }
        if (signature) {
            mbr[510] = 0x55;
            mbr[511] = 0xAA;
        }
        FILE *fp = fopen(path.c_str(), "we");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(fwrite(mbr, 1, sizeof(mbr), fp), sizeof(mbr));
        fclose(fp);
    }
    std::string path;
};

TEST_F(DiskImage, ReadsStartAndSizeOfEachPartition) {
    // The third entry's 0xFFFFFFF0 sectors is past 2^31, so a signed 32-bit read would make it
    // negative; the fourth entry is all zero.
    Write({{0x83, 2048, 273042}, {0x82, 275090, 1048576}, {0xFD, 1333332, 0xFFFFFFF0u}, {0, 0, 0}});
    struct Case {
        int partition;
        int64_t sectors;
        uint64_t start;
        int type;
    };
    // Partitions 0 and 5 lie outside 1..4 and, like the empty entry, give -1.
    const Case cases[] = {
        {1, 273042, 2048, 0x83},
        {2, 1048576, 275090, 0x82},
        {3, 0xFFFFFFF0ll, 1333332, 0xFD},  // sizes past 2^31 stay positive
        {4, -1, 0, 0},                     // empty entry
        {0, -1, 0, 0},
        {5, -1, 0, 0},
    };
    for (const Case &c : cases) {
        uint64_t start = 0;
        int type = 0;
        EXPECT_EQ(RCPartitionConfigs(c.partition, path.c_str(), &start, &type), c.sectors) << c.partition;
        if (c.sectors > 0) {
            EXPECT_EQ(start, c.start) << c.partition;
            EXPECT_EQ(type, c.type) << c.partition;
        }
    }
    // Start and type outputs may be null when only the size is wanted.
    EXPECT_EQ(RCPartitionConfigs(1, path.c_str(), nullptr, nullptr), 273042);
}

TEST_F(DiskImage, RefusesDisksWithoutPartitionTable) {
    // Without the signature, the same entry that read fine above gives -1.
    Write({{0x83, 2048, 273042}}, false);
    EXPECT_EQ(RCPartitionConfigs(1, path.c_str(), nullptr, nullptr), -1);
    FILE *fp = fopen(path.c_str(), "we");  // shorter than one sector
    fputs("short", fp);
    fclose(fp);
    // A file shorter than one sector, a missing file and a null path all give -1 too.
    EXPECT_EQ(RCPartitionConfigs(1, path.c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(RCPartitionConfigs(1, "/nonexistent/disk", nullptr, nullptr), -1);
    EXPECT_EQ(RCPartitionConfigs(1, nullptr, nullptr, nullptr), -1);
}

TEST(SysRootDev, RefusesBuffersThatCannotHoldThePath) {
    char small[4] = "xyz";
    // The call fails and empties the 4-byte buffer rather than leaving "xyz" in it.
    EXPECT_EQ(VEXOSysRootDevGet(small, sizeof(small)), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(VEXOSysRootDevGet(nullptr, 32), -1);
}

// Mount-table queries against real tmpfs mounts in a private namespace.
class Mounts : public ::testing::Test {
protected:
    // Runs once for the suite: as root it moves the process into its own mount namespace and marks
    // every mount private, so the tmpfs mounts made by the tests stay out of the host's table;
    // otherwise gPrivate stays false and each test skips.
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            return;
        }
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            gPrivate = true;
        }
    }
    void SetUp() override {
        if (!gPrivate) {
            GTEST_SKIP() << "needs root for a private mount namespace";
        }
        char tmpl[] = "/tmp/mnt_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
    }
    // Unmounts in reverse order of mounting, detaching lazily, then removes each mount point and
    // finally the base directory.
    void TearDown() override {
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) {
            umount2(it->c_str(), MNT_DETACH);
            rmdir(it->c_str());
        }
        if (!base.empty()) {
            rmdir(base.c_str());
        }
    }
    // Mounts a 1 MiB tmpfs at base/name with the given flags and records it for TearDown.
    std::string Mount(const std::string &name, unsigned long flags) {
        std::string dir = base + "/" + name;
        mkdir(dir.c_str(), 0755);
        EXPECT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", flags, "size=1m"), 0) << dir;
        mounted.push_back(dir);
        return dir;
    }
    static bool gPrivate;
    std::string base;
    std::vector<std::string> mounted;
};
bool Mounts::gPrivate = false;

TEST_F(Mounts, EnumeratesReadWriteMountsByPrefixInTableOrder) {
    std::string v1 = Mount("volume1", 0);
    std::string ro = Mount("volume2", MS_RDONLY);
    // The path returned for it must match the real one, so the escaped blank has to be turned back
    // on reading.
    std::string sp = Mount("volume 3", 0);  // blank: escaped in the table
    Mount("other", 0);

    VLIBC_SZLIST *list = VLIBCSzListAlloc(1024);
    ASSERT_NE(list, nullptr);
    std::string prefix = base + "/volume";
    // With 1, read-only mounts are left out, so volume1 and "volume 3" come back, in table order;
    // "other" does not match the prefix.
    EXPECT_EQ(VEXOFSPathEnum(prefix.c_str(), 1, &list), 2);
    ASSERT_EQ(list->nItem, 2);
    EXPECT_EQ(std::string(VLIBCSzListGet(list, 0)), v1);
    EXPECT_EQ(std::string(VLIBCSzListGet(list, 1)), sp);
    // With 0 the read-only mount counts too; its three names are appended after the two already in
    // the list, so index 3 is volume2.
    EXPECT_EQ(VEXOFSPathEnum(prefix.c_str(), 0, &list), 3);
    EXPECT_EQ(std::string(VLIBCSzListGet(list, 3)), ro);
    VLIBCSzListFree(list);
    EXPECT_EQ(VEXOFSPathEnum(prefix.c_str(), 1, nullptr), -1);

    char dev[32] = "";
    // Returns 1 and the device name for a mount point, 0 for a path that is not one, and -1 when
    // "tmpfs" with its NUL (6 bytes) does not fit in 3.
    EXPECT_EQ(VEXOFSInfoGet(v1.c_str(), dev, sizeof(dev)), 1);
    EXPECT_STREQ(dev, "tmpfs");
    EXPECT_EQ(VEXOFSInfoGet((base + "/nothing").c_str(), dev, sizeof(dev)), 0);
    char tiny[3];
    EXPECT_EQ(VEXOFSInfoGet(v1.c_str(), tiny, sizeof(tiny)), -1);

    // A fresh 1 MiB tmpfs has more than zero and at most 1 MiB available; a missing path gives 0.
    uint64_t avail = VEXOVolumeAvailSizeGet(v1.c_str());
    EXPECT_GT(avail, 0u);
    EXPECT_LE(avail, 1024u * 1024u);
    EXPECT_EQ(VEXOVolumeAvailSizeGet("/nonexistent/path"), 0u);
}

// The kernel writes a device name as long as a page allows, and escapes each
// backslash as four characters: a table line far longer than a line buffer,
// which must still be read whole (a cut line loses the mount point).
TEST_F(Mounts, ReadsTableLinesOfAnyLength) {
    // 3000 backslashes take 12000 characters in the table line, yet the device name read back is
    // the 3000 raw ones, which fit in the 4096-byte buffer.
    std::string source(3000, '\\');
    std::string dir = base + "/volume9";
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(mount(source.c_str(), dir.c_str(), "tmpfs", 0, "size=1m"), 0);
    mounted.push_back(dir);
    // A mount listed after the long line checks that the next line is still read from its start.
    std::string after = Mount("volume10", 0);

    std::vector<char> dev(4096);
    EXPECT_EQ(VEXOFSInfoGet(dir.c_str(), dev.data(), dev.size()), 1);
    EXPECT_EQ(std::string(dev.data()), source);
    EXPECT_EQ(VEXOFSInfoGet(after.c_str(), dev.data(), dev.size()), 1);
    EXPECT_STREQ(dev.data(), "tmpfs");
    VLIBC_SZLIST *list = VLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    // Both volume9 and volume10 are found, so the long line cost neither entry.
    EXPECT_EQ(VEXOFSPathEnum((base + "/volume").c_str(), 1, &list), 2);
    VLIBCSzListFree(list);
}

}  // namespace
