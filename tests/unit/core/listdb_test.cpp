// Packed lists and their storage in a Berkeley DB file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_error.h"
#include "vlibc_strlist.h"

namespace {

// Takes ownership of a list returned by Sample, VLIBCListDBUnpack or VLIBCListDBGet and frees it
// at scope exit.
struct ListGuard {
    VLIBC_SZLIST *p;
    ~ListGuard() { VLIBCSzListFree(p); }
};
// Releases with free() the packed buffer that VLIBCListDBPack hands to the caller.
struct MemGuard {
    void *p;
    ~MemGuard() { free(p); }
};

// Copies every item into a std::string, so whole lists compare with EXPECT_EQ and print on
// failure.
std::vector<std::string> Items(const VLIBC_SZLIST *pList) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < pList->nItem; ++i) {
        v.emplace_back(VLIBCSzListGet(pList, i));
    }
    return v;
}

// Reads byte by byte so the result is the same on any host byte order. The top byte is widened
// before the 24-bit shift so a value of 0x80 or more does not overflow int.
uint32_t Le32(const void *p, int32_t off) {
    const auto *b = static_cast<const unsigned char *>(p) + off;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}
// The inverse of Le32, writing the low byte first.
void PutLe32(void *p, int32_t off, uint32_t v) {
    auto *b = static_cast<unsigned char *>(p) + off;
    b[0] = v & 0xff;
    b[1] = (v >> 8) & 0xff;
    b[2] = (v >> 16) & 0xff;
    b[3] = v >> 24;
}

// Pushes return the new index 0 and 1. Inserting at 3 when only two items exist returns 3 and
// fills index 2 with an empty item, as Items shows later.
VLIBC_SZLIST *Sample() {
    VLIBC_SZLIST *p = VLIBCSzListAlloc(0);
    EXPECT_EQ(0, VLIBCSzListPush(&p, "alpha"));
    EXPECT_EQ(1, VLIBCSzListPush(&p, "beta"));
    EXPECT_EQ(3, VLIBCSzListInsert(&p, 3, "gamma"));
    return p;
}

// The packed bytes are the appliance's: the same on every build.
TEST(ListDB, PackedFormIsByteExact) {
    // The header, as read here and named by the corruption rows below, holds the total size, item
    // count, free bytes, sort mode, start of the string area, offset of the empty string, then one
    // offset per item. Strings are placed from the block's end downward: alpha at 506, beta at
    // 501, gamma at 495.
    ListGuard l{Sample()};
    MemGuard packed{VLIBCListDBPack(l.p, l.p->cbTotal)};
    ASSERT_NE(nullptr, packed.p);
    const auto *b = static_cast<const unsigned char *>(packed.p);
    EXPECT_EQ(512u, Le32(b, 0));
    EXPECT_EQ(4u, Le32(b, 4));
    // The free bytes are 512 minus the 24-byte header, four 4-byte item offsets and 17 string
    // bytes, which is 455.
    EXPECT_EQ(512u - 24 - 16 - 6 - 5 - 6, Le32(b, 8));
    EXPECT_EQ(0u, Le32(b, 12));
    EXPECT_EQ(512u - 6 - 5 - 6, Le32(b, 16));
    EXPECT_EQ(511u, Le32(b, 20));
    EXPECT_EQ(506u, Le32(b, 24));
    EXPECT_EQ(501u, Le32(b, 28));
    // The empty item at index 2 shares offset 511 with the empty string: the block's last byte,
    // which is alpha's terminator.
    EXPECT_EQ(511u, Le32(b, 32));
    EXPECT_EQ(495u, Le32(b, 36));
    EXPECT_EQ(0, memcmp(b + 495, "gamma\0beta\0alpha\0", 17));

    ListGuard back{VLIBCListDBUnpack(packed.p, 512)};
    ASSERT_NE(nullptr, back.p);
    // All 512 bytes of the unpacked list equal the source list, header included.
    EXPECT_EQ(0, memcmp(back.p, l.p, 512));
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "", "gamma"}), Items(back.p));
    // The unpacked list is a list like any other: it grows.
    for (int i = 0; i < 100; ++i) {
        ASSERT_GE(VLIBCSzListPush(&back.p, "more items"), 0);
    }
    EXPECT_STREQ("gamma", VLIBCSzListGet(back.p, 3));

    VLIBCErrSet(0);
    // A size one byte below cbTotal is refused.
    EXPECT_EQ(nullptr, VLIBCListDBPack(l.p, 511));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(nullptr, VLIBCListDBPack(nullptr, 512));
}

TEST(ListDB, UnpackRejectsInconsistentBytes) {
    ListGuard l{Sample()};
    // Sorting first sets the sort mode to 1, which the unpacked copy must keep, as checked at the
    // end.
    ASSERT_EQ(0, VLIBCSzListSort(l.p, 1));
    MemGuard packed{VLIBCListDBPack(l.p, l.p->cbTotal)};
    struct Case {
        const char *what;
        int32_t off;
        uint32_t value;
        int32_t size;
    } cases[] = {
        {"size differs", 0, 1024, 512},
        {"short buffer", -1, 0, 24},
        {"negative count", 4, 0xffffffffu, 512},
        {"count beyond block", 4, 200, 512},
        {"free count off", 8, 100, 512},
        {"unknown mode", 12, 2, 512},
        {"string area moved", 16, 400, 512},
        {"empty string moved", 20, 500, 512},
        {"item before the strings", 24, 100, 512},
        {"item beyond the block", 28, 512, 512},
        {"item in the header", 24, 4, 512},
        {"no terminator at the end", 508, 0x01010101u, 512},
    };
    // Each row works on a fresh copy, overwriting one 32-bit field, or none when off is -1 and
    // only the size is short. Unpack must then return null with VLIBC_ERR_BAD_ARGUMENT.
    for (const Case &c : cases) {
        std::vector<unsigned char> bytes(static_cast<const unsigned char *>(packed.p),
                                         static_cast<const unsigned char *>(packed.p) + 512);
        if (c.off >= 0) {
            PutLe32(bytes.data(), c.off, c.value);
        }
        VLIBCErrSet(0);
        EXPECT_EQ(nullptr, VLIBCListDBUnpack(bytes.data(), c.size)) << c.what;
        EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet()) << c.what;
    }
    ListGuard ok{VLIBCListDBUnpack(packed.p, 512)};
    ASSERT_NE(nullptr, ok.p);
    EXPECT_EQ(1, ok.p->sortMode);
    // Sorting dropped the placeholder.
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "gamma"}), Items(ok.p));
}

// Each test gets its own directory under /tmp. TearDown deletes the database, then requires rmdir
// to succeed, which fails if any other file was left beside it.
class ListDBFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/listdb_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        path = dir + "/lists.db";
    }
    void TearDown() override {
        unlink(path.c_str());
        // Nothing else may be left beside the database.
        EXPECT_EQ(0, rmdir(dir.c_str()));
    }
    std::string dir, path;
};

TEST_F(ListDBFile, StoredListComesBackEqual) {
    ListGuard l{Sample()};
    for (int i = 0; i < 300; ++i) {
        ASSERT_GE(VLIBCSzListPush(&l.p, ("entry " + std::to_string(i)).c_str()), 0);
    }
    ListGuard small{VLIBCSzListAlloc(0)};
    ASSERT_EQ(0, VLIBCSzListPush(&small.p, "hidden one"));

    // umask 022 makes the expected 0644 independent of the caller's umask, and the old mask is
    // restored at once.
    const mode_t mask = umask(022);
    ASSERT_EQ(0, VLIBCListDBSet(path.c_str(), "users", l.p, 0));
    umask(mask);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777u);
    // A last argument of 1 stores a second value under the same key. The value stored with 0 is
    // unaffected, as the Get calls below show.
    ASSERT_EQ(0, VLIBCListDBSet(path.c_str(), "users", small.p, 1));

    // The key is stored upper-cased: any case finds it.
    for (const char *key : {"users", "USERS", "Users"}) {
        ListGuard back{VLIBCListDBGet(path.c_str(), key, 0)};
        ASSERT_NE(nullptr, back.p) << key;
        // The stored list of 300+ items comes back with the same cbTotal and identical bytes, not
        // just equal items.
        ASSERT_EQ(l.p->cbTotal, back.p->cbTotal);
        EXPECT_EQ(0, memcmp(l.p, back.p, static_cast<size_t>(l.p->cbTotal)));
        EXPECT_EQ(Items(l.p), Items(back.p));
    }
    ListGuard hidden{VLIBCListDBGet(path.c_str(), "USERS", 1)};
    ASSERT_NE(nullptr, hidden.p);
    EXPECT_EQ((std::vector<std::string>{"hidden one"}), Items(hidden.p));

    // Storing again replaces the value.
    ASSERT_EQ(0, VLIBCListDBSet(path.c_str(), "users", small.p, 0));
    ListGuard replaced{VLIBCListDBGet(path.c_str(), "users", 0)};
    ASSERT_NE(nullptr, replaced.p);
    EXPECT_EQ(1, replaced.p->nItem);

    // Unicode upper-casing, not just ASCII.
    ASSERT_EQ(0, VLIBCListDBSet(path.c_str(), "grüße", small.p, 0));
    ListGuard uni{VLIBCListDBGet(path.c_str(), "GRÜSSE", 0)};
    EXPECT_NE(nullptr, uni.p);

    VLIBCErrSet(0);
    EXPECT_EQ(nullptr, VLIBCListDBGet(path.c_str(), "absent", 0));
    EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet());
    EXPECT_EQ(nullptr, VLIBCListDBGet((dir + "/missing.db").c_str(), "users", 0));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCListDBSet((dir + "/no/such/dir.db").c_str(), "users", l.p, 0));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    // A key that is not valid UTF-8 cannot be upper-cased and fails with VLIBC_ERR_UNICODE. The
    // 2000-byte key is refused with VLIBC_ERR_BUFFER_TOO_SMALL.
    EXPECT_EQ(-1, VLIBCListDBSet(path.c_str(), "bad\xff", l.p, 0));
    EXPECT_EQ(VLIBC_ERR_UNICODE, VLIBCErrGet());
    std::string longKey(2000, 'k');
    EXPECT_EQ(-1, VLIBCListDBSet(path.c_str(), longKey.c_str(), l.p, 0));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    // The null path is checked only for -1. The code checked afterwards belongs to the null-list
    // call.
    EXPECT_EQ(-1, VLIBCListDBSet(nullptr, "k", l.p, 0));
    EXPECT_EQ(-1, VLIBCListDBSet(path.c_str(), "k", nullptr, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

}  // namespace
