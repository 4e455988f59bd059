// Key-value files: the line rules through the public readers and writers.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "kv_test_util.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_file_text.h"
#include "vlibc_strlist.h"

using kvtest::ReadFile;
using kvtest::ScratchDir;
using kvtest::WriteFile;

namespace {

// One row of the reader table, run against both the file reader and the in-memory reader; rc
// counts the value's bytes plus the terminator ("x y" gives 4, "" gives 1), 0 means no value found
// and -1 an error.
struct GetCase {
    const char *name;
    const char *content;
    const char *key;
    size_t cb;  // 0 with a null buffer: the size query
    int flags;
    int rc;
    const char *value;  // expected buffer content; null: buffer untouched
    int32_t code;       // expected code, 0: not checked
};

const GetCase kGetCases[] = {
    {"quoted value with blank", "a=\"x y\"\n", "a", 64, 0, 4, "x y", 0},
    {"blanks around", "a = x \n", "a", 64, 0, 2, "x", 0},
    {"nothing after equals", "a=\n", "a", 64, 0, 0, nullptr, VLIBC_ERR_NOT_FOUND},
    {"two quotes are empty", "a=\"\"\n", "a", 64, 0, 1, "", 0},
    {"blanks only are empty", "a=  \t\n", "a", 64, 0, 1, "", 0},
    {"quoted key", "\"a\"=v\n", "a", 64, 0, 2, "v", 0},
    {"hash comment", "#a=1\n", "a", 64, 0, 0, nullptr, VLIBC_ERR_NOT_FOUND},
    {"semicolon comment", ";a=1\n", "a", 64, 0, 0, nullptr, VLIBC_ERR_NOT_FOUND},
    {"indented hash is a key", " #a=1\n", "#a", 64, 0, 2, "1", 0},
    {"too small leaves buffer", "a=abcd\n", "a", 4, 0, -1, nullptr, VLIBC_ERR_BUFFER_TOO_SMALL},
    {"exact fit", "a=abc\n", "a", 4, 0, 4, "abc", 0},
    {"size query", "a=abcd\n", "a", 0, 0, 5, nullptr, 0},
    {"first wins", "a=1\nb=x\na=2\n", "a", 64, 0, 2, "1", 0},
    {"last wins", "a=1\nb=x\na=2\n", "a", 64, VLIBC_KV_LAST_WINS, 2, "2", 0},
    {"last wins, last too long", "a=1\na=12345\n", "a", 4, VLIBC_KV_LAST_WINS, -1, nullptr, VLIBC_ERR_BUFFER_TOO_SMALL},
    {"first key line without value decides", "a\na=1\n", "a", 64, 0, 0, nullptr, VLIBC_ERR_NOT_FOUND},
    {"last wins passes a valueless line", "a\na=1\n", "a", 64, VLIBC_KV_LAST_WINS, 2, "1", 0},
    {"keys are case-sensitive", "A=1\n", "a", 64, 0, 0, nullptr, VLIBC_ERR_NOT_FOUND},
    {"prefix is not the key", "ab=1\n", "a", 64, 0, 0, nullptr, VLIBC_ERR_NOT_FOUND},
    {"no final newline", "x=0\na=1", "a", 64, 0, 2, "1", 0},
    {"equals inside the value", "a=x=y\n", "a", 64, 0, 4, "x=y", 0},
    {"carriage return trimmed", "a=1\r\n", "a", 64, 0, 2, "1", 0},
    {"inner quotes kept", "a=\"say \"hi\"\"\n", "a", 64, 0, 9, "say \"hi\"", 0},
    {"single quote pair not stripped", "a='v'\n", "a", 64, 0, 4, "'v'", 0},
    {"empty file", "", "a", 64, 0, 0, nullptr, VLIBC_ERR_NOT_FOUND},
};

// Empty fixture that exists only to parameterize the test over kGetCases.
class GetKeyValueTable : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetKeyValueTable, Reads) {
    const GetCase &c = GetParam();
    ScratchDir dir;
    const std::string f = dir / "kv.conf";
    WriteFile(f, c.content);
    // Sized to the largest cb in the table; a row asking for more than 64 would let the reader
    // write past it.
    char buf[64];
    // The file's reader, then the same content in memory, which must give
    // the same answer without reading past its length: a key line follows
    // it, with no terminator between.
    const std::string text = std::string(c.content) + "\n" + c.key + "=past the end\n";
    // Pass 0 uses the file reader, pass 1 the in-memory reader on the same content.
    for (int inMemory = 0; inMemory < 2; ++inMemory) {
        memset(buf, 'z', sizeof buf);
        buf[sizeof buf - 1] = '\0';
        VLIBCErrSet(0);
        // A cb of 0 passes a null buffer, which makes the call a size query; the in-memory length
        // is strlen(c.content), not text.size(), so for "empty file" the length is 0 and a reader
        // that ran into "\na=past the end\n" would wrongly find a value.
        int rc = inMemory != 0
                     ? VLIBCTextGetKeyValue(text.data(), strlen(c.content), c.key, c.cb ? buf : nullptr, c.cb, c.flags)
                     : VLIBCFileGetKeyValue(f.c_str(), c.key, c.cb ? buf : nullptr, c.cb, c.flags);
        // Streaming inMemory into the message tells which of the two readers failed.
        EXPECT_EQ(c.rc, rc) << inMemory;
        if (c.value) {
            EXPECT_STREQ(c.value, buf) << inMemory;
        } else {
            // Covers the not-found rows, the too-small rows and the size query, none of which may
            // touch the buffer.
            EXPECT_EQ(std::string(63, 'z'), std::string(buf)) << "buffer must stay untouched";
        }
        if (c.code) {
            EXPECT_EQ(c.code, VLIBCErrGet()) << inMemory;
        }
        // Only the "size query" row gets here (rc 5 with cb 0), and success must leave the cleared
        // code at 0.
        if (rc > 0 && c.cb == 0) {
            EXPECT_EQ(0, VLIBCErrGet()) << "a size query sets no code";
        }
    }
}

// The lambda builds each test's name from the row's name field.
INSTANTIATE_TEST_SUITE_P(Lines, GetKeyValueTable, ::testing::ValuesIn(kGetCases),
                         [](const ::testing::TestParamInfo<GetCase> &i) {
                             std::string n;
                             // Example: "last wins, last too long" becomes
                             // "last_wins__last_too_long".
                             for (const char *p = i.param.name; *p; ++p)
                                 n += isalnum(*p) ? *p : '_';
                             return n;
                         });

// Each rejected call is followed straight away by its code check, because the next call sets the
// code again.
TEST(GetKeyValue, ArgumentsAndMissingFile) {
    ScratchDir dir;
    char buf[8];
    EXPECT_EQ(-1, VLIBCFileGetKeyValue(nullptr, "a", buf, sizeof buf, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileGetKeyValue((dir / "x").c_str(), nullptr, buf, sizeof buf, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    // A null buffer with a nonzero size is an error, unlike null with size 0, which is the size
    // query.
    EXPECT_EQ(-1, VLIBCFileGetKeyValue((dir / "x").c_str(), "a", nullptr, 4, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    // A flags value of -1 is refused as a bad argument.
    EXPECT_EQ(-1, VLIBCFileGetKeyValue((dir / "x").c_str(), "a", buf, sizeof buf, -1));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileGetKeyValue((dir / "missing").c_str(), "a", buf, sizeof buf, 0));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
}

// A 100000-byte comment line comes before the key, and the 200000-byte value must come back whole.
TEST(GetKeyValue, LongLinesAndSizeQueryRoundTrip) {
    ScratchDir dir;
    const std::string f = dir / "long.conf";
    const std::string big(200000, 'v');
    WriteFile(f, std::string(100000, '#') + "\nk=" + big + "\n");
    int need = VLIBCFileGetKeyValue(f.c_str(), "k", nullptr, 0, 0);
    // The value is 200000 bytes, so the query must report 200001 with the terminator.
    ASSERT_EQ(static_cast<int>(big.size() + 1), need);
    // Sized from the query so the second call fits exactly; c_str() stops at the terminator the
    // reader writes.
    std::string buf(static_cast<size_t>(need), '\0');
    ASSERT_EQ(need, VLIBCFileGetKeyValue(f.c_str(), "k", buf.data(), buf.size(), 0));
    EXPECT_EQ(big, std::string(buf.c_str()));
}

struct MatchCase {
    const char *line;
    const char *key;
    int rc;
    // The matcher writes into the caller's line, so this is the line's content after the call: " a
    // =1\n" keeps the untrimmed " a ", while "a\n", which has no '=', is left whole.
    const char *after;  // the caller's line afterwards
};

TEST(LineKeyMatch, Table) {
    const MatchCase cases[] = {
        {"a=1\n", "a", 1, "a"},   {" a =1\n", "a", 1, " a "}, {"\"a\"=1", "a", 1, "\"a\""},
        {"#a=1", "a", 0, "#a=1"}, {";a=1", "a", 0, ";a=1"},   {"ab=1", "a", 0, "ab"},
        {"a\n", "a", 1, "a\n"},   {"=a=1", "a", 1, ""},       {"A=1", "a", 0, "A"},
    };
    for (const MatchCase &c : cases) {
        char line[64];
        // The matcher needs writable memory, so each row is first copied out of its string
        // literal.
        snprintf(line, sizeof line, "%s", c.line);
        EXPECT_EQ(c.rc, VLIBCFileLineKeyMatch(line, c.key)) << c.line;
        EXPECT_STREQ(c.after, line) << c.line;
    }
    // Cleared so that BAD_ARGUMENT is known to come from the null-line call, which returns 0
    // rather than -1.
    VLIBCErrSet(0);
    EXPECT_EQ(0, VLIBCFileLineKeyMatch(nullptr, "a"));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

struct SetCase {
    const char *name;
    std::optional<std::string> before;  // nullopt: the file does not exist
    const char *key;
    const char *value;
    const char *format;
    // The file's whole content expected after the call; with a null format the rows show
    // "key=value\n".
    const char *after;
};

TEST(SetKeyValue, Table) {
    const SetCase cases[] = {
        {"raw key kept, later duplicates dropped", " a =1\nb=2\na=3\n", "a", "2", "%s=\"%s\"\n", " a =\"2\"\nb=2\n"},
        {"append after a line without newline", std::string("x=1"), "a", "2", nullptr, "x=1\na=2\n"},
        {"append to an empty file", std::string(""), "a", "2", nullptr, "a=2\n"},
        {"create a missing file", std::nullopt, "a", "2", nullptr, "a=2\n"},
        {"comments untouched", "a=1\n#a=0\n;a=3\n", "a", "5", nullptr, "a=5\n#a=0\n;a=3\n"},
        {"quoted key kept", "\"a\"=1\n", "a", "2", nullptr, "\"a\"=2\n"},
        {"key line without equals", "a\nb=1\n", "a", "2", nullptr, "a=2\nb=1\n"},
        {"value quotes not escaped", "a=1\n", "a", "say \"hi\"", "%s=\"%s\"\n", "a=\"say \"hi\"\"\n"},
        {"percent in the value", "a=1\n", "a", "100%s", nullptr, "a=100%s\n"},
        {"literal percent in the format", "a=1\n", "a", "5", "%s=%s%%\n", "a=5%\n"},
        {"other lines byte for byte", "  x = 1 \r\n\n[s]\na=1\n", "a", "9", nullptr, "  x = 1 \r\n\n[s]\na=9\n"},
    };
    for (const SetCase &c : cases) {
        ScratchDir dir;
        const std::string f = dir / "kv.conf";
        // An empty string still writes an empty file, which is a different case from nullopt.
        if (c.before) WriteFile(f, *c.before);
        EXPECT_EQ(1, VLIBCFileSetKeyValue(f.c_str(), c.key, c.value, c.format)) << c.name;
        EXPECT_EQ(c.after, ReadFile(f)) << c.name;
        // After the rewrite only kv.conf may be left in the directory, so any helper file the
        // setter uses must be gone.
        EXPECT_EQ(std::vector<std::string>{"kv.conf"}, kvtest::ListDir(dir.path())) << c.name;
    }
}

// A newline in the key or value is refused, and so is any format other than exactly two %s
// conversions.
TEST(SetKeyValue, RefusesWhatWouldBreakTheFile) {
    ScratchDir dir;
    const std::string f = dir / "kv.conf";
    WriteFile(f, "a=1\n");
    struct {
        const char *key;
        const char *value;
        const char *format;
    } bad[] = {
        {"a", "1\nadmin=yes", nullptr},  // a second line smuggled in
        {"a\nb", "1", nullptr},
        {"a", "1", "%s=%d\n"},  // would read an argument that is not there
        {"a", "1", "%s\n"},
        {"a", "1", "%s=%s=%s\n"},
    };
    for (const auto &b : bad) {
        VLIBCErrSet(0);
        EXPECT_EQ(-1, VLIBCFileSetKeyValue(f.c_str(), b.key, b.value, b.format));
        EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    }
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(nullptr, "a", "1", nullptr));
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(f.c_str(), "a", nullptr, nullptr));
    // None of the refused calls may have changed the file.
    EXPECT_EQ("a=1\n", ReadFile(f));
    // A directory path cannot be opened as a file and yields VLIBC_ERR_OPEN.
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(dir.path().c_str(), "a", "1", nullptr));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
}

// With mode 0200 the file can be written but not read, and the setter must fail rather than
// replace the file with only the new key.
TEST(SetKeyValue, UnreadableFileIsNotReplaced) {
    // As root the test runs in a forked child that hands the directory and file to another id and
    // drops to it; 77 means the drop failed and the test skips, and 2 means chown failed, which
    // counts as a failure.
    if (kvtest::IsRoot()) {
        KV_REQUIRE_FORK();
        // root reads every file; the case needs an ordinary user.
        int rc = kvtest::RunInChild([] {
            ScratchDir dir;
            const std::string f = dir / "kv.conf";
            WriteFile(f, "keep=1\n", 0200);
            if (0 != chown(dir.path().c_str(), 65534, 65534) || 0 != chown(f.c_str(), 65534, 65534)) return 2;
            // The group is set first because after setuid the process is no longer allowed to
            // change its group.
            if (0 != setgid(65534) || 0 != setuid(65534)) return 77;
            int r = VLIBCFileSetKeyValue(f.c_str(), "a", "1", nullptr);
            // Restores read permission so ReadFile can check that the content is still the same.
            chmod(f.c_str(), 0600);
            std::string after = ReadFile(f);
            return (-1 == r && VLIBC_ERR_OPEN == VLIBCErrGet() && "keep=1\n" == after) ? 0 : 1;
        });
        if (77 == rc) GTEST_SKIP() << "cannot switch to an ordinary user";
        EXPECT_EQ(0, rc);
    } else {
        ScratchDir dir;
        const std::string f = dir / "kv.conf";
        WriteFile(f, "keep=1\n", 0200);
        EXPECT_EQ(-1, VLIBCFileSetKeyValue(f.c_str(), "a", "1", nullptr));
        chmod(f.c_str(), 0600);
        EXPECT_EQ("keep=1\n", ReadFile(f));
    }
}

TEST(RemoveKey, Cases) {
    ScratchDir dir;
    const std::string f = dir / "kv.conf";
    WriteFile(f, "a=1\nb=2\n a = 3\n#a=4\n");
    // Both "a=1" and " a = 3" match, since the key is trimmed, so 2 lines go; the "#a=4" comment
    // stays.
    EXPECT_EQ(2, VLIBCFileRemoveKey(f.c_str(), "a"));
    EXPECT_EQ("b=2\n#a=4\n", ReadFile(f));

    // When no key matches, the file must not be rewritten: the same inode and mtime show this.
    struct stat before, after;
    ASSERT_EQ(0, stat(f.c_str(), &before));
    // The 20 ms pause makes a rewrite show up as a changed mtime.
    usleep(20000);
    VLIBCErrSet(0);
    EXPECT_EQ(0, VLIBCFileRemoveKey(f.c_str(), "zz"));
    EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet());
    ASSERT_EQ(0, stat(f.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(std::vector<std::string>{"kv.conf"}, kvtest::ListDir(dir.path()));

    EXPECT_EQ(-1, VLIBCFileRemoveKey((dir / "missing").c_str(), "a"));
    // A missing file is not created by a removal.
    EXPECT_FALSE(kvtest::Exists(dir / "missing"));
    EXPECT_EQ(-1, VLIBCFileRemoveKey(f.c_str(), nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// Builds a hash from the pairs and returns it to the caller, who must free it with
// VLIBCSzHashFree; &h is passed because setting a value may reallocate the hash.
VLIBC_SZHASH *MakeHash(std::initializer_list<std::pair<const char *, const char *>> kv) {
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    for (const auto &p : kv)
        EXPECT_GE(VLIBCSzHashSetValue(&h, p.first, p.second), 0);
    return h;
}

TEST(SetKeys, ReplacesRemovesAndAppends) {
    ScratchDir dir;
    const std::string f = dir / "kv.conf";
    WriteFile(f, "# c\n a = 1\nb=2\n  ;x=1\nc=3\nb=4\na=7\n\n");
    VLIBC_SZHASH *set = MakeHash({{"a", "10"}, {"d", "4"}, {"e", "5"}});
    VLIBC_SZHASH *rm = MakeHash({{"b", ""}});
    // 6 counts the changed lines: a replaced and a=7 dropped (2), b=2 and b=4 dropped (2), and d
    // and e appended (2).
    EXPECT_EQ(6, VLIBCFileSetKeys(f.c_str(), set, rm, "%s=\"%s\"\n"));
    // a replaced under its trimmed key and its later line dropped, both b
    // lines dropped (a sourcing shell keeps the last line of a key), d and e
    // appended in slot order (100 % 31 = 7, 101 % 31 = 8).
    EXPECT_EQ("# c\na=\"10\"\n  ;x=1\nc=3\n\nd=\"4\"\ne=\"5\"\n", ReadFile(f));
    EXPECT_EQ(0, rm->nRecords);
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(set, "a"));
    VLIBCSzHashFree(set);
    VLIBCSzHashFree(rm);
}

TEST(SetKeys, NewFileAndMissingNewline) {
    ScratchDir dir;
    const std::string f = dir / "new.conf";
    VLIBC_SZHASH *set = MakeHash({{"k", "v"}});
    EXPECT_EQ(1, VLIBCFileSetKeys(f.c_str(), set, nullptr, nullptr));
    EXPECT_EQ("k=v\n", ReadFile(f));
    struct stat st;
    ASSERT_EQ(0, stat(f.c_str(), &st));
    // A newly created file gets mode 0644 and belongs to the calling user.
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(getuid(), st.st_uid);
    VLIBCSzHashFree(set);

    WriteFile(f, "x=1");
    set = MakeHash({{"y", "2"}});
    EXPECT_EQ(1, VLIBCFileSetKeys(f.c_str(), set, nullptr, nullptr));
    EXPECT_EQ("x=1\ny=2\n", ReadFile(f));
    VLIBCSzHashFree(set);

    set = MakeHash({{"y", "2\nroot=1"}});
    EXPECT_EQ(-1, VLIBCFileSetKeys(f.c_str(), set, nullptr, nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ("x=1\ny=2\n", ReadFile(f));
    VLIBCSzHashFree(set);
    // A null set hash is refused.
    EXPECT_EQ(-1, VLIBCFileSetKeys(f.c_str(), nullptr, nullptr, nullptr));
}

// What another user may plant at a file that a root process rewrites: a
// FIFO is refused at once (the open does not wait for a writer) and left as
// it is; the rewrite of a file read through a link takes the owner and mode
// of the file read.
TEST(SetKeyValue, PlantedFifoIsRefusedWithoutWaiting) {
    KV_REQUIRE_FORK();
    ScratchDir dir;
    const std::string f = dir / "update.message";
    ASSERT_EQ(0, mkfifo(f.c_str(), 0644));
    // The call runs in a child so that a blocking open can only take down the child, never the
    // test process.
    int rc = kvtest::RunInChild([&] {
        // When the alarm fires, the default action kills the child, and RunInChild then returns
        // 128 plus the signal number, not 0.
        alarm(10);  // a blocked open would end the child here
        VLIBCErrSet(0);
        int r = VLIBCFileSetKeyValue(f.c_str(), "extramsg", "x", "%s=\"%s\"\n");
        return (-1 == r && VLIBC_ERR_OPEN == VLIBCErrGet()) ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
    struct stat st;
    // lstat, unlike stat, would not follow a link, so this checks what now sits at the path
    // itself.
    ASSERT_EQ(0, lstat(f.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    const std::string target = dir / "private", link = dir / "linked";
    WriteFile(target, "a=1\n", 0600);
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(1, VLIBCFileSetKeyValue(link.c_str(), "b", "2", nullptr));
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced, never written through";
    EXPECT_EQ(0600u, st.st_mode & 07777) << "mode of the file that was read";
    EXPECT_EQ("a=1\n", ReadFile(target));
}

// A file whose size cannot be held whole is refused, not wrapped: on the
// 32-bit appliance 4 GiB - 1 bytes made the buffer size 0 and freed it
// twice. Here the address space is limited so the attempt fails quickly.
TEST(GetKeyValue, FileTooLargeToHoldIsRefused) {
    KV_REQUIRE_FORK();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under the address-space limit this test sets";
#endif
    ScratchDir dir;
    const std::string f = dir / "huge.conf";
    {
        int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // 0xFFFFFFFF bytes, made without writing any data.
        ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(0xFFFFFFFFLL)));  // sparse
        close(fd);
    }
    int rc = kvtest::RunInChild([&] {
        // Limits the child to 256 MiB of address space (256 << 20 = 268435456 bytes).
        struct rlimit lim = {static_cast<rlim_t>(256) << 20, static_cast<rlim_t>(256) << 20};
        setrlimit(RLIMIT_AS, &lim);
        char value[16];
        return -1 == VLIBCFileGetKeyValue(f.c_str(), "a", value, sizeof value, 0) ? 0 : 1;
    });
    EXPECT_EQ(0, rc) << "refused cleanly (no abort, no success)";
}

TEST(GetKeys, AllLinesOrWantedKeys) {
    ScratchDir dir;
    const std::string f = dir / "kv.conf";
    WriteFile(f, "a=1\n#b=2\nc = \"3\" \na=4\nnoval\nd=\n;e=5\n");
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    // With no wanted list every record is taken: a and c count, while the comments, "noval" (no
    // separator), "d=" (no rest) and ";e=5" do not, so 2.
    EXPECT_EQ(2, VLIBCFileGetKeys(f.c_str(), nullptr, &h, "="));
    EXPECT_STREQ("4", VLIBCSzHashGetValue(h, "a"));  // later lines overwrite
    // The quotes and the trailing blank around "3" are removed.
    EXPECT_STREQ("3", VLIBCSzHashGetValue(h, "c"));
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(h, "d")) << "a line without rest is no record";
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(h, "b"));
    VLIBCSzHashFree(h);

    VLIBC_SZLIST *want = VLIBCSzListAlloc(0);
    VLIBCSzListPush(&want, "a");
    VLIBCSzListPush(&want, "zz");
    h = VLIBCSzHashAlloc(0);
    // Of the wanted keys only a is present, so 1.
    EXPECT_EQ(1, VLIBCFileGetKeys(f.c_str(), want, &h, "="));
    EXPECT_STREQ("1", VLIBCSzHashGetValue(h, "a"));  // the first line wins
    EXPECT_EQ(2, want->nItem) << "the caller's list is not consumed";
    VLIBCSzHashFree(h);

    // A wanted key's line without rest does not hide its later value.
    WriteFile(f, "c=\nc =  \nc=5\nc=6\n");
    h = VLIBCSzHashAlloc(0);
    // The list is now a, zz and c; only c is in the new file, so the count is again 1.
    VLIBCSzListPush(&want, "c");
    EXPECT_EQ(1, VLIBCFileGetKeys(f.c_str(), want, &h, "="));
    EXPECT_STREQ("5", VLIBCSzHashGetValue(h, "c"));
    VLIBCSzHashFree(h);
    VLIBCSzListFree(want);

    WriteFile(f, "name: some value\n  : x\nport 8080\n");
    h = VLIBCSzHashAlloc(0);
    // With ": " as the separator, "port 8080" gives 8080, "name" keeps "some value" whole, and "
    // : x" yields no record because its key is empty.
    EXPECT_EQ(2, VLIBCFileGetKeys(f.c_str(), nullptr, &h, ": "));
    EXPECT_STREQ("some value", VLIBCSzHashGetValue(h, "name"));
    EXPECT_STREQ("8080", VLIBCSzHashGetValue(h, "port"));
    VLIBCSzHashFree(h);

    h = VLIBCSzHashAlloc(0);
    EXPECT_EQ(-1, VLIBCFileGetKeys((dir / "missing").c_str(), nullptr, &h, "="));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    // A null separator is refused.
    EXPECT_EQ(-1, VLIBCFileGetKeys(f.c_str(), nullptr, &h, nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    VLIBCSzHashFree(h);
}

TEST(CheckKeyValue, Cases) {
    ScratchDir dir;
    const std::string f = dir / "kv.conf";
    WriteFile(f, "a=YES\nlong=" + std::string(600, 'y') + "\nempty=\n");
    // "YES" matches "yes", so the comparison ignores case.
    EXPECT_EQ(1, VLIBCFileCheckKeyValue(f.c_str(), "a", "yes", -5));
    EXPECT_EQ(0, VLIBCFileCheckKeyValue(f.c_str(), "a", "no", -5));
    // An absent key and an empty value both return the given default of -5.
    EXPECT_EQ(-5, VLIBCFileCheckKeyValue(f.c_str(), "b", "yes", -5));
    EXPECT_EQ(-5, VLIBCFileCheckKeyValue(f.c_str(), "empty", "", -5));
    // The 600-byte value does not count as a match.
    EXPECT_EQ(0, VLIBCFileCheckKeyValue(f.c_str(), "long", std::string(600, 'y').c_str(), -5));
    // A missing file gives 0, not the default.
    EXPECT_EQ(0, VLIBCFileCheckKeyValue((dir / "missing").c_str(), "a", "yes", -5));
    EXPECT_EQ(0, VLIBCFileCheckKeyValue(f.c_str(), "a", nullptr, -5));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// The three rewriting calls run one after another on a file owned by 1234:5678 with mode 02640,
// and the owner, group and mode, setgid bit included, must survive all of them.
TEST(Rewrites, KeepOwnerGroupAndMode) {
    if (!kvtest::IsRoot()) GTEST_SKIP() << "changing a file's owner needs root";
    ScratchDir dir;
    const std::string f = dir / "kv.conf";
    WriteFile(f, "a=1\nb=2\n");
    ASSERT_EQ(0, chown(f.c_str(), 1234, 5678));
    ASSERT_EQ(0, chmod(f.c_str(), 02640));
    VLIBC_SZHASH *set = MakeHash({{"c", "3"}});
    EXPECT_EQ(1, VLIBCFileSetKeyValue(f.c_str(), "a", "9", nullptr));
    EXPECT_EQ(1, VLIBCFileRemoveKey(f.c_str(), "b"));
    EXPECT_EQ(1, VLIBCFileSetKeys(f.c_str(), set, nullptr, nullptr));
    VLIBCSzHashFree(set);
    // a replaced, b removed and c appended.
    EXPECT_EQ("a=9\nc=3\n", ReadFile(f));
    struct stat st;
    ASSERT_EQ(0, stat(f.c_str(), &st));
    EXPECT_EQ(1234u, st.st_uid);
    EXPECT_EQ(5678u, st.st_gid);
    EXPECT_EQ(02640u, st.st_mode & 07777);
}

}  // namespace
