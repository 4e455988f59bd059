/*
 * Exercises the vlibc line-oriented file routines through gtest tables. It covers matching a line
 * against a pattern under flag bits, fetching, inserting, replacing and deleting lines, reading
 * lines into a string list, and parsing key=value pairs. It also covers the file helpers for
 * directories, touch, temporary files, stat and times. Before each call the error code is cleared
 * with VLIBCErrSet(0), so the code read afterwards belongs to that call. Edit tests run in a fresh
 * ScratchDir and check the exact bytes afterwards and that only the target remains beside them.
 * Failure-path tests fork children that cap file size, make system calls fail, or are killed
 * mid-write, then inspect the result from the parent.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <string>

#include "lines_exec_util.h"
#include "vlibc_error.h"
#include "vlibc_lines.h"
#include "vlibc_strlist.h"

using vtest::ReadFile;
using vtest::ScratchDir;
using vtest::WriteFile;

namespace {

// One row for VLIBCFileLineMatch: the line, the pattern, the flag bits, and the expected result, 1
// for a match and 0 otherwise.
struct MatchCase {
    const char *line;
    const char *pattern;
    int flags;
    int expected;
};

// As the rows show, 0x4 anchors the pattern at the end of the line, 0x2 anchors it at the start,
// and 0x6 anchors it at both. 0x400 compares after Unicode upper-casing, and with no anchor bit
// the pattern may occur anywhere. A line whose first byte is '#' or ';' is a comment and never
// matches, whatever the flags.
TEST(LineMatch, FlagTable) {
    // An empty pattern matches any non-comment line. Without an anchor, a pattern ending in a
    // newline can match the line's own newline, as the "b\n" row shows.
    const MatchCase cases[] = {
        {"xab\n", "ab", 0x4, 1},        // tail, the newline ignored
        {"ab x", "ab", 0x4, 0},         // not at the end
        {"a", "ab", 0x4, 0},            // shorter than the pattern
        {"a\n", "ab", 0x4, 0},
        {"ab x", "ab", 0x2, 1},
        {"xab", "ab", 0x2, 0},
        {"abab\n", "ab", 0x6, 1},       // head and tail both
        {"abc", "ab", 0x6, 0},
        {"ab\n", "ab", 0x6, 1},
        {"xaby", "ab", 0, 1},
        {"xy", "ab", 0, 0},
        {"#ab", "ab", 0, 0},            // comments never match
        {";ab", "ab", 0x2, 0},
        {" #ab", "ab", 0, 1},           // only the first character makes a comment
        {"XAB", "ab", 0, 0},
        {"XAB", "ab", 0x400, 1},
        {"xAb\n", "aB", 0x404, 1},
        {"Stra\xc3\x9f" "e", "STRASSE", 0x400, 1},  // ß upper-cases to SS
        {"caf\xc3\xa9", "CAF\xc3\x89", 0x404, 1},   // é / É
        {"caf\xc3\xa9", "CAF\xc3\x89", 0x4, 0},
        {"ab\n", "b\n", 0, 1},
        {"anything", "", 0, 1},
        {"ab", "ab", 0x1 | 0x200 | 0x40 | 0x80, 1},  // flags of other routines change nothing
        // Text that is not UTF-8 cannot be upper-cased, so it never matches
        // caselessly, whichever side it is on.
        {"\xff\xfe" "ab", "AB", 0x400, 0},
        {"ab", "\xff" "AB", 0x400, 0},
        {"\xc0\xaf" "ab", "AB", 0x400, 0},    // overlong form
        {"\xed\xa0\x80" "ab", "AB", 0x400, 0}, // surrogate
        {"\xff\xfe" "ab", "ab", 0, 1},         // the plain forms compare bytes
    };
    // The message prints the flags in hex so a failing row can be found in the table by its flag
    // value.
    for (const MatchCase &c : cases) {
        EXPECT_EQ(c.expected, VLIBCFileLineMatch(c.line, c.pattern, c.flags))
            << "line=[" << c.line << "] pattern=[" << c.pattern << "] flags=0x" << std::hex << c.flags;
    }
}

// A null line, a null pattern or a negative flag word each return 0, the same as a miss, so only
// the error code tells a bad call from a non-match. Clearing it before each call keeps a stale
// code from passing the check.
TEST(LineMatch, BadArgumentsSetCode) {
    VLIBCErrSet(0);
    EXPECT_EQ(0, VLIBCFileLineMatch(nullptr, "a", 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    VLIBCErrSet(0);
    EXPECT_EQ(0, VLIBCFileLineMatch("a", nullptr, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    VLIBCErrSet(0);
    EXPECT_EQ(0, VLIBCFileLineMatch("a", "a", -1));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// The file has a commented b=0, two live b= lines and a last line without a newline. On success
// the return is the line length plus one for the terminator, with the newline not copied: "b=2"
// gives 4 and "last=no newline" gives 16.
TEST(GetLine, Table) {
    ScratchDir dir;
    const std::string f = dir / "f";
    ASSERT_TRUE(WriteFile(f, "#b=0\na=1\nb=2\nb=3\nlast=no newline"));
    // buf is null in rows where the buffer is not inspected after the call.
    struct Case {
        const char *pattern;
        int flags;
        int cb;
        int ret;
        int32_t code;
        const char *buf;
    } cases[] = {
        {"b=", 0, 64, 4, 0, "b=2"},
        {"b=", 0x1, 64, 4, 0, "b=3"},
        {"B=", 0x401, 64, 4, 0, "b=3"},
        {"=no newline", 0x4, 64, 16, 0, "last=no newline"},
        {"zz", 0, 64, 0, VLIBC_ERR_NOT_FOUND, nullptr},
        {"b=", 0, 3, -1, VLIBC_ERR_BUFFER_TOO_SMALL, nullptr},
        {"b=", 0, 4, 4, 0, "b=2"},
        {"b=", 0, 0, -1, VLIBC_ERR_BAD_ARGUMENT, nullptr},
        {"b=", -2, 64, -1, VLIBC_ERR_BAD_ARGUMENT, nullptr},
    };
    // Per the rows, 0x1 picks the last matching line and a miss returns 0 with
    // VLIBC_ERR_NOT_FOUND. A cb of 4 fits "b=2" plus its terminator exactly, while 3 fails with -1
    // and VLIBC_ERR_BUFFER_TOO_SMALL.
    for (const Case &c : cases) {
        char buf[64];
        // Pre-filling with 'z' makes a missing terminator show up as trailing z's in the string
        // comparison.
        memset(buf, 'z', sizeof buf);
        VLIBCErrSet(0);
        EXPECT_EQ(c.ret, VLIBCFileGetLine(f.c_str(), c.pattern, buf, c.cb, c.flags)) << c.pattern << " " << c.cb;
        EXPECT_EQ(c.code, VLIBCErrGet()) << c.pattern;
        if (c.buf) {
            EXPECT_STREQ(c.buf, buf) << c.pattern;
        }
    }
    // A file that cannot be opened gives -1 and VLIBC_ERR_OPEN, unlike an absent pattern, which
    // gives 0.
    VLIBCErrSet(0);
    char buf[8];
    EXPECT_EQ(-1, VLIBCFileGetLine((dir / "missing").c_str(), "a", buf, sizeof buf, 0));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
}

// One row for VLIBCFileAddLine or VLIBCFileSetLine. It holds the starting content, the pattern,
// and the line to write, where a null line with SetLine deletes the match. It also holds the
// flags, the expected return and error code, and the exact file content afterwards.
struct EditCase {
    const char *name;
    const char *before;  // null: the file does not exist
    const char *pattern;
    const char *line;
    int flags;
    int ret;
    int32_t code;
    const char *after;
};

// Each row runs in its own ScratchDir so no state carries between rows, and add chooses AddLine
// over SetLine. The directory must hold exactly one entry afterwards, which catches a temporary
// file left behind on either the success or the error path.
void RunEdits(bool add, const EditCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const EditCase &c = cases[i];
        ScratchDir dir;
        const std::string f = dir / "conf";
        // A null before leaves the target absent, so the routines' handling of a missing file is
        // exercised.
        if (c.before) {
            ASSERT_TRUE(WriteFile(f, c.before));
        }
        VLIBCErrSet(0);
        int ret = add ? VLIBCFileAddLine(f.c_str(), c.pattern, c.line, c.flags)
                      : VLIBCFileSetLine(f.c_str(), c.pattern, c.line, c.flags);
        EXPECT_EQ(c.ret, ret) << c.name;
        EXPECT_EQ(c.code, VLIBCErrGet()) << c.name;
        EXPECT_EQ(c.after, ReadFile(f)) << c.name;
        EXPECT_EQ(1u, vtest::ListDir(dir.path).size()) << c.name << ": a temporary file was left";
    }
}

// With no pattern the line goes first, or last with 0x200. With a pattern it goes before the first
// match, before the last match with 0x1, and after the match with 0x200. A missing or empty file
// just receives the line, even when the pattern could not match. Other bytes such as \r, tabs and
// blank lines stay exactly as they were.
TEST(AddLine, Table) {
    const EditCase cases[] = {
        {"append without pattern", "a\nb\nc\n", nullptr, "n", 0x200, 1, 0, "a\nb\nc\nn\n"},
        {"first line without pattern", "a\nb\nc\n", nullptr, "n", 0, 1, 0, "n\na\nb\nc\n"},
        {"after the last line", "a\nb\nc\n", "c", "n", 0x200, 1, 0, "a\nb\nc\nn\n"},
        {"before a match", "a\nb\nc\n", "b", "n", 0, 1, 0, "a\nn\nb\nc\n"},
        {"before the first line", "a\nb\nc\n", "a", "n", 0, 1, 0, "n\na\nb\nc\n"},
        {"before the first of several", "x1\nx2\n", "x", "n", 0, 1, 0, "n\nx1\nx2\n"},
        {"before the last of several", "x1\nx2\n", "x", "n", 0x1, 1, 0, "x1\nn\nx2\n"},
        {"after the last of several", "x1\nx2\ny\n", "x", "n", 0x201, 1, 0, "x1\nx2\nn\ny\n"},
        {"comments skipped", "#c\nc\n", "c", "n", 0, 1, 0, "#c\nn\nc\n"},
        {"head flag", "ab\nba\n", "b", "n", 0x2, 1, 0, "ab\nn\nba\n"},
        {"no match", "a\nb\n", "zz", "n", 0, 0, VLIBC_ERR_NOT_FOUND, "a\nb\n"},
        {"missing file", nullptr, "zz", "n", 0, 1, 0, "n\n"},
        {"missing file, append", nullptr, nullptr, "n", 0x200, 1, 0, "n\n"},
        {"empty file", "", nullptr, "n", 0, 1, 0, "n\n"},
        {"empty file, append", "", nullptr, "n", 0x200, 1, 0, "n\n"},
        // The new line stays a line of its own after a last line without
        // a newline.
        {"append after unterminated", "a\nb", nullptr, "n", 0x200, 1, 0, "a\nb\nn\n"},
        {"after unterminated match", "a\nb", "b", "n", 0x200, 1, 0, "a\nb\nn\n"},
        {"before unterminated match", "a\nb", "b", "n", 0, 1, 0, "a\nn\nb"},
        {"bytes kept", "a\r\n\tb  \n\n", "b", "n", 0x200, 1, 0, "a\r\n\tb  \nn\n\n"},
        {"negative flags", "a\n", nullptr, "n", -1, -1, VLIBC_ERR_BAD_ARGUMENT, "a\n"},
        {"null line", "a\n", nullptr, nullptr, 0, -1, VLIBC_ERR_BAD_ARGUMENT, "a\n"},
    };
    RunEdits(true, cases, sizeof cases / sizeof cases[0]);
}

// SetLine replaces the first matching non-comment line, or the last one with 0x1, and a null line
// deletes it. A replaced unterminated last line gains a newline. On a missing file the line is
// written regardless of the pattern. Unlike AddLine, a null pattern is rejected with -1.
TEST(SetLine, Table) {
    const EditCase cases[] = {
        {"replace first", "k=1\nk=2\n", "k=", "k=9", 0, 1, 0, "k=9\nk=2\n"},
        {"replace last", "k=1\nk=2\nx\n", "k=", "k=9", 0x1, 1, 0, "k=1\nk=9\nx\n"},
        {"delete first only", "k=1\nk=2\n", "k=", nullptr, 0, 1, 0, "k=2\n"},
        {"delete last only", "k=1\nk=2\nx\n", "k=", nullptr, 0x1, 1, 0, "k=1\nx\n"},
        {"replace unterminated", "a\nk=1", "k=", "k=2", 0, 1, 0, "a\nk=2\n"},
        {"delete unterminated", "a\nk=1", "k=", nullptr, 0, 1, 0, "a\n"},
        {"caseless tail", "A=B\nc\n", "=b", "x", 0x404, 1, 0, "x\nc\n"},
        {"comment not replaced", "#k=1\nk=2\n", "k=", "k=3", 0, 1, 0, "#k=1\nk=3\n"},
        {"no match", "a\n", "zz", "x", 0, 0, VLIBC_ERR_NOT_FOUND, "a\n"},
        {"missing file", nullptr, "zz", "x", 0, 1, 0, "x\n"},
        {"missing file, delete", nullptr, "zz", nullptr, 0, 1, 0, ""},
        {"null pattern", "a\n", nullptr, "x", 0, -1, VLIBC_ERR_BAD_ARGUMENT, "a\n"},
    };
    RunEdits(false, cases, sizeof cases / sizeof cases[0]);
}

// Inode numbers tell an in-place write from a replacement. The 0x200 append without a pattern
// keeps the inode, while SetLine yields a new inode that still carries the 0640 permissions.
TEST(AddLine, DirectAppendKeepsTheFileAndRewriteKeepsTheMode) {
    ScratchDir dir;
    const std::string f = dir / "f";
    ASSERT_TRUE(WriteFile(f, "a\n"));
    ASSERT_EQ(0, chmod(f.c_str(), 0640));
    struct stat before, after;
    ASSERT_EQ(0, stat(f.c_str(), &before));
    ASSERT_EQ(1, VLIBCFileAddLine(f.c_str(), nullptr, "b", 0x200));
    ASSERT_EQ(0, stat(f.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino) << "an append must not replace the file";

    ASSERT_EQ(1, VLIBCFileSetLine(f.c_str(), "b", "c", 0));
    ASSERT_EQ(0, stat(f.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino) << "a replacement goes through a new file";
    // Masking with 07777 drops the file-type bits, so only the permission and special bits are
    // compared.
    EXPECT_EQ(0640u, after.st_mode & 07777);
    EXPECT_EQ("a\nc\n", ReadFile(f));
}

// Several processes appending at once, many rounds: every line of every
// writer is there exactly once and whole.
TEST(AddLine, ConcurrentAppendersLoseNoLine) {
    VTEST_REQUIRE_FORK();
    // Four writers of 300 lines each append 1200 lines, so with "start" the file must end with
    // 1201 lines.
    enum { WRITERS = 4, ROUNDS = 300 };
    ScratchDir dir;
    const std::string f = dir / "log";
    ASSERT_TRUE(WriteFile(f, "start\n"));
    std::vector<pid_t> pids;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (0 == pid) {
            int bad = 0;
            for (int r = 0; r < ROUNDS; ++r) {
                // Each line is unique to its writer and round, and the 40 'x' of padding makes a
                // torn or interleaved write change a line visibly.
                std::string line = "w" + std::to_string(w) + "-" + std::to_string(r) + std::string(40, 'x');
                if (1 != VLIBCFileAddLine(f.c_str(), nullptr, line.c_str(), 0x200)) ++bad;
            }
            // _exit skips the parent's atexit handlers and gtest teardown in the child; the exit
            // status only reports whether any append did not return 1.
            _exit(bad > 0 ? 1 : 0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << "every append reported success";
    }
    std::string text = ReadFile(f);
    std::vector<std::string> lines;
    // The text is split at newlines, and a final fragment without one fails the assertion, since
    // it means a line was cut short.
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        ASSERT_NE(std::string::npos, nl) << "the file ends with a whole line";
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    std::vector<std::string> expected = {"start"};
    for (int w = 0; w < WRITERS; ++w) {
        for (int r = 0; r < ROUNDS; ++r) {
            expected.push_back("w" + std::to_string(w) + "-" + std::to_string(r) + std::string(40, 'x'));
        }
    }
    // The order in which writers interleave is not fixed, so both sides are sorted and compared as
    // multisets, which still catches lost and doubled lines.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected.size(), lines.size());
    EXPECT_TRUE(expected == lines) << "no line lost, doubled or torn";
}

// A directory as the target fails to open, giving -1 with VLIBC_ERR_OPEN for both AddLine and
// SetLine.
TEST(AddLine, DirectoryAndLongLines) {
    ScratchDir dir;
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCFileAddLine(dir.path.c_str(), "a", "b", 0));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCFileSetLine(dir.path.c_str(), "a", "b", 0));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());

    // Lines far longer than any fixed buffer are found and copied whole.
    const std::string f = dir / "long";
    std::string longA(10000, 'a'), longB(5000, 'b');
    ASSERT_TRUE(WriteFile(f, longA + "\n" + longB + "key\n"));
    // 0x204 joins the tail anchor with after-match placement, so "key" must end the 5003-byte
    // second line and "n" goes after it.
    EXPECT_EQ(1, VLIBCFileAddLine(f.c_str(), "key", "n", 0x204));
    EXPECT_EQ(longA + "\n" + longB + "key\nn\n", ReadFile(f));
}

// A child with a small file-size limit fails part-way through writing the
// new file; the target must come out unchanged with no temporary file.
TEST(LineEdits, WriteFailurePartWayLeavesTargetUnchanged) {
    VTEST_REQUIRE_FORK();
    std::string big;
    // The lines run 7 to 10 bytes each, 18890 bytes in all, well over the 4096-byte limit used
    // below.
    for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + "\n";
    struct Case {
        const char *name;
        // Each kind of edit is a callable, so the same child setup with its file-size limit wraps
        // every case.
        std::function<int(const char *)> edit;
    } cases[] = {
        {"add before", [](const char *f) { return VLIBCFileAddLine(f, "line 1999", "new", 0); }},
        {"add first", [](const char *f) { return VLIBCFileAddLine(f, nullptr, "new", 0); }},
        {"append", [](const char *f) { return VLIBCFileAddLine(f, nullptr, std::string(8192, 'n').c_str(), 0x200); }},
        {"set", [](const char *f) { return VLIBCFileSetLine(f, "line 1999", "new", 0); }},
        {"delete", [](const char *f) { return VLIBCFileSetLine(f, "line 1999", nullptr, 0); }},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const std::string f = dir / "conf";
        ASSERT_TRUE(WriteFile(f, big));
        int status = 0;
        std::string out = vtest::InChild(
            [&](int fd) {
                // Ignoring SIGXFSZ turns an over-limit write into a failing write call instead of
                // killing the child, so the routine's error path runs and the child can still
                // report.
                signal(SIGXFSZ, SIG_IGN);
                // The limit sits 10 bytes above the current size, so the existing file fits within
                // it and only the 8192-byte append crosses it.
                struct rlimit rl = {static_cast<rlim_t>(big.size() + 10), static_cast<rlim_t>(big.size() + 10)};
                // The append case writes beyond the limit; the others fail
                // on the first bytes of their new file.
                if (std::string(c.name) != "append") rl.rlim_cur = rl.rlim_max = 4096;
                setrlimit(RLIMIT_FSIZE, &rl);
                VLIBCErrSet(0);
                int ret = c.edit(f.c_str());
                // The child's memory is not shared with the parent, so the return value and error
                // code travel back over fd as text.
                vtest::Report(fd, std::to_string(ret) + " " + std::to_string(VLIBCErrGet()));
            },
            &status);
        // For the append case too, the file must read back as big, so no part of the 8192-byte
        // line may remain after the failure.
        EXPECT_EQ("-1 " + std::to_string(VLIBC_ERR_WRITE), out) << c.name;
        EXPECT_EQ(big, ReadFile(f)) << c.name;
        EXPECT_EQ(1u, vtest::ListDir(dir.path).size()) << c.name << ": a temporary file was left";
    }
}

// The same on a real file system that runs full.
TEST(LineEdits, FullFileSystemLeavesTargetUnchanged) {
    // Mounting needs root. A 64 KiB tmpfs holds the roughly 40000-byte file but not a second full
    // copy, so any rewrite through a new file runs out of space.
    if (0 != geteuid()) GTEST_SKIP() << "needs root to mount a tmpfs";
    ScratchDir dir;
    const std::string mnt = dir / "mnt";
    ASSERT_EQ(0, mkdir(mnt.c_str(), 0755));
    ASSERT_EQ(0, mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k")) << strerror(errno);
    // The destructor unmounts even when an ASSERT returns from the test early. MNT_DETACH lets the
    // unmount go ahead while the mount is still busy.
    struct Unmount {
        std::string p;
        ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};
    std::string content;
    for (int i = 0; content.size() < 40000; ++i) content += "entry " + std::to_string(i) + "\n";
    const std::string f = mnt + "/conf";
    ASSERT_TRUE(WriteFile(f, content));
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCFileSetLine(f.c_str(), "entry 7", "changed", 0));
    EXPECT_EQ(VLIBC_ERR_WRITE, VLIBCErrGet());
    // AddLine's error code is not checked, only its -1. The content and the directory listing then
    // show that neither failed edit left a trace.
    EXPECT_EQ(-1, VLIBCFileAddLine(f.c_str(), "entry 7", "added", 0));
    EXPECT_EQ(content, ReadFile(f));
    EXPECT_EQ(1u, vtest::ListDir(mnt).size());
}

// Owns a list from VLIBCSzListAlloc(0) and frees it at scope exit. Routines get &p, so a list they
// reallocate is still the one freed.
struct ListGuard {
    VLIBC_SZLIST *p = VLIBCSzListAlloc(0);
    ~ListGuard() { VLIBCSzListFree(p); }
};

// The 3000-byte line is cut into items of at most 1023 bytes: 1023 + 1023 + 954 = 3000, with the
// newline kept on the last piece. So three lines yield five items, and the unterminated "end"
// stays without a newline.
TEST(ReadLines, LongLinesBecomeSeveralItems) {
    ScratchDir dir;
    const std::string f = dir / "f";
    std::string longLine(3000, 'x');
    ASSERT_TRUE(WriteFile(f, "short\n" + longLine + "\nend"));
    ListGuard list;
    ASSERT_EQ(0, VLIBCFileReadLines(f.c_str(), &list.p));
    ASSERT_EQ(5, list.p->nItem);
    EXPECT_STREQ("short\n", VLIBCSzListGet(list.p, 0));
    EXPECT_EQ(std::string(1023, 'x'), VLIBCSzListGet(list.p, 1));
    EXPECT_EQ(std::string(1023, 'x'), VLIBCSzListGet(list.p, 2));
    EXPECT_EQ(std::string(954, 'x') + "\n", VLIBCSzListGet(list.p, 3));
    EXPECT_STREQ("end", VLIBCSzListGet(list.p, 4));

    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCFileReadLines((dir / "missing").c_str(), &list.p));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    // No reset comes before this call, so the OPEN code left by the previous call must be
    // overwritten with VLIBC_ERR_BAD_ARGUMENT.
    EXPECT_EQ(-1, VLIBCFileReadLines(f.c_str(), nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// The file has '#' and ';' comments, a spaced and quoted value, a line without '=', an empty key,
// a repeated key a and an empty value. The return of 3 equals the distinct keys a, d and e. The
// lookups show the later a=5 wins, the spaces and quotes are stripped, an empty value is kept, and
// comment lines are not stored.
TEST(GetPair, StoresKeyValueLines) {
    ScratchDir dir;
    const std::string f = dir / "f";
    ASSERT_TRUE(WriteFile(f, "a=1\n#b=2\n;c=3\n d = \"four\" \nno pair\n=nokey\na=5\ne=\n"));
    VLIBC_SZHASH *hash = VLIBCSzHashAlloc(0);
    ASSERT_NE(nullptr, hash);
    EXPECT_EQ(3, VLIBCFileGetPair(f.c_str(), &hash));
    EXPECT_STREQ("5", VLIBCSzHashGetValue(hash, "a"));
    EXPECT_STREQ("four", VLIBCSzHashGetValue(hash, "d"));
    EXPECT_STREQ("", VLIBCSzHashGetValue(hash, "e"));
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(hash, "b"));
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCFileGetPair((dir / "missing").c_str(), &hash));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    VLIBCSzHashFree(hash);
}

// The directory holds two files, a subdirectory, a link to a file, a dangling link and a FIFO.
// 0x80 selects files, including the link that points to one, and 0x40 selects directories. No kind
// bit means both kinds, and the dangling link and the FIFO never appear. Pattern bits act as in
// VLIBCFileLineMatch: 0x2 head, 0x4 tail, 0x400 caseless.
TEST(EnumDir, SelectsByKindAndPattern) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "file1", ""));
    ASSERT_TRUE(WriteFile(dir / "File2", ""));
    ASSERT_EQ(0, mkdir((dir / "dir1").c_str(), 0755));
    ASSERT_EQ(0, symlink("file1", (dir / "link_to_file").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (dir / "dangling").c_str()));
    ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0644));
    struct Case {
        const char *pattern;
        int flags;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, 0, {"File2", "dir1", "file1", "link_to_file"}},
        {nullptr, 0xC0, {"File2", "dir1", "file1", "link_to_file"}},
        {nullptr, 0x80, {"File2", "file1", "link_to_file"}},
        {nullptr, 0x40, {"dir1"}},
        {"file", 0x80 | 0x2, {"file1"}},
        {"file", 0x80 | 0x402, {"File2", "file1"}},
        {"1", 0x4, {"dir1", "file1"}},
    };
    for (const Case &c : cases) {
        ListGuard list;
        // An item is pushed first to show that names are appended after existing items. The return
        // counts it too, hence names.size() + 1.
        ASSERT_EQ(0, VLIBCSzListPush(&list.p, "already there"));
        int n = VLIBCFileEnumDir(dir.path.c_str(), c.pattern, &list.p, c.flags);
        EXPECT_EQ(static_cast<int>(c.names.size()) + 1, n) << std::hex << c.flags;
        std::vector<std::string> got;
        // Index 0 is the pre-pushed item. The rest are sorted because the enumeration order is not
        // something the test relies on.
        for (int i = 1; i < list.p->nItem; ++i) got.push_back(VLIBCSzListGet(list.p, i));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(c.names, got) << std::hex << c.flags;
    }
    ListGuard list;
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCFileEnumDir((dir / "missing").c_str(), nullptr, &list.p, 0));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileEnumDir(dir.path.c_str(), nullptr, &list.p, -1));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// CheckDir follows a link to a directory and gives 0 for a regular file or a missing path. A null
// path, "/", the relative "tmp" and the empty string are refused with VLIBC_ERR_BAD_ARGUMENT.
TEST(FileHelpers, CheckDirAndIsRegular) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "f", "x"));
    ASSERT_EQ(0, symlink(dir.path.c_str(), (dir / "dirlink").c_str()));
    EXPECT_EQ(1, VLIBCFileCheckDir(dir.path.c_str()));
    EXPECT_EQ(1, VLIBCFileCheckDir((dir / "dirlink").c_str()));
    EXPECT_EQ(0, VLIBCFileCheckDir((dir / "f").c_str()));
    EXPECT_EQ(0, VLIBCFileCheckDir((dir / "missing").c_str()));
    for (const char *bad : {static_cast<const char *>(nullptr), "/", "tmp", ""}) {
        VLIBCErrSet(0);
        EXPECT_EQ(0, VLIBCFileCheckDir(bad));
        EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet()) << (bad ? bad : "(null)");
    }
    EXPECT_EQ(1, VLIBCFileIsRegular((dir / "f").c_str()));
    EXPECT_EQ(0, VLIBCFileIsRegular(dir.path.c_str()));
    EXPECT_EQ(0, VLIBCFileIsRegular((dir / "missing").c_str()));
    EXPECT_EQ(0, VLIBCFileIsRegular(nullptr));
}

// The mtime is first set to 1000000000 seconds, so any update by VLIBCFileTouch would show. Touch
// must leave an existing file's time and content alone and create an empty regular file when
// absent. It fails with -1 on a directory or when the parent directory is missing.
TEST(FileHelpers, TouchLeavesExistingFileAlone) {
    ScratchDir dir;
    const std::string f = dir / "f";
    ASSERT_TRUE(WriteFile(f, "content"));
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, f.c_str(), old, 0));
    EXPECT_EQ(0, VLIBCFileTouch(f.c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(f.c_str(), &st));
    EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
    EXPECT_EQ("content", ReadFile(f));

    EXPECT_EQ(0, VLIBCFileTouch((dir / "new").c_str()));
    EXPECT_EQ(1, VLIBCFileIsRegular((dir / "new").c_str()));
    EXPECT_EQ("", ReadFile(dir / "new"));
    EXPECT_EQ(-1, VLIBCFileTouch(dir.path.c_str()));
    EXPECT_EQ(-1, VLIBCFileTouch((dir / "no/such/dir").c_str()));
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCFileTouch(nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// The template is copied into a writable buffer because the routine replaces the XXXXXX in place,
// as the changed name shows. The returned stream's descriptor must carry FD_CLOEXEC.
TEST(FileHelpers, TempfileOpen) {
    ScratchDir dir;
    std::string tmpl = dir / "tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    FILE *fp = VLIBCFileTempfileOpen(name.data());
    ASSERT_NE(nullptr, fp);
    EXPECT_NE(tmpl, std::string(name.data()));
    EXPECT_TRUE(FD_CLOEXEC & fcntl(fileno(fp), F_GETFD));
    fputs("hello", fp);
    fclose(fp);
    EXPECT_EQ("hello", ReadFile(name.data()));

    std::string bad = dir / "missing/tmpXXXXXX";
    std::vector<char> badName(bad.begin(), bad.end());
    badName.push_back('\0');
    VLIBCErrSet(0);
    EXPECT_EQ(nullptr, VLIBCFileTempfileOpen(badName.data()));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    // A template without XXXXXX is refused; the code checked below comes from the null call that
    // follows.
    char notemplate[] = "/tmp/no-template";
    EXPECT_EQ(nullptr, VLIBCFileTempfileOpen(notemplate));
    EXPECT_EQ(nullptr, VLIBCFileTempfileOpen(nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// A second unlink of the same name returns -1 with errno ENOENT, a system code rather than a
// library code. VLIBCFileRemove also deletes an empty directory.
TEST(FileHelpers, RemoveRenameUnlink) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "a", "1"));
    EXPECT_EQ(0, VLIBCFileRename((dir / "a").c_str(), (dir / "b").c_str()));
    EXPECT_EQ("1", ReadFile(dir / "b"));
    EXPECT_EQ(0, VLIBCFileUnlink((dir / "b").c_str()));
    EXPECT_EQ(-1, VLIBCFileUnlink((dir / "b").c_str()));
    EXPECT_EQ(ENOENT, errno);
    ASSERT_EQ(0, mkdir((dir / "d").c_str(), 0755));
    EXPECT_EQ(0, VLIBCFileRemove((dir / "d").c_str()));
    EXPECT_EQ(-1, VLIBCFileRemove((dir / "d").c_str()));
}

// VLIBCFileStat follows the link to the 5-byte file, while VLIBCFileLStat reports the link itself.
// After an FStat with VEXOST_IS_EXTENDED, the inode and the nanosecond mtime fields match stat(2).
TEST(FileStat, VariantsAndArguments) {
    ScratchDir dir;
    const std::string f = dir / "f";
    ASSERT_TRUE(WriteFile(f, "12345"));
    ASSERT_EQ(0, symlink("f", (dir / "l").c_str()));
    VLIBC_FILE_STAT st;
    ASSERT_EQ(0, VLIBCFileStat((dir / "l").c_str(), 0, &st));
    EXPECT_EQ(5, st.size);
    EXPECT_TRUE(S_ISREG(st.mode));
    ASSERT_EQ(0, VLIBCFileLStat((dir / "l").c_str(), 0, &st));
    EXPECT_TRUE(S_ISLNK(st.mode));
    int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, VLIBCFileFStat(fd, VEXOST_IS_EXTENDED, &st));
    close(fd);
    struct stat ref;
    ASSERT_EQ(0, stat(f.c_str(), &ref));
    EXPECT_EQ(static_cast<uint64_t>(ref.st_ino), st.ino);
    EXPECT_EQ(static_cast<int64_t>(ref.st_mtim.tv_sec), st.mtimeSec);
    EXPECT_EQ(static_cast<uint32_t>(ref.st_mtim.tv_nsec), st.mtimeNsec);

    VLIBCErrSet(0);
    // A missing path gives VLIBC_ERR_READ here, not the VLIBC_ERR_OPEN of the line routines.
    EXPECT_EQ(-1, VLIBCFileStat((dir / "missing").c_str(), 0, &st));
    EXPECT_EQ(VLIBC_ERR_READ, VLIBCErrGet());
    // Each call must return -1 with VLIBC_ERR_BAD_ARGUMENT: a null path or output, a negative
    // descriptor, or VEXOST_IS_CASELESS given to LStat or FStat.
    struct Bad {
        std::function<int()> call;
    } bad[] = {
        {[&] { return VLIBCFileStat(nullptr, 0, &st); }},
        {[&] { return VLIBCFileStat(f.c_str(), 0, nullptr); }},
        {[&] { return VLIBCFileLStat(nullptr, 0, &st); }},
        {[&] { return VLIBCFileLStat(f.c_str(), VEXOST_IS_CASELESS, &st); }},
        {[&] { return VLIBCFileFStat(-1, 0, &st); }},
        {[&] { return VLIBCFileFStat(0, VEXOST_IS_CASELESS, &st); }},
        {[&] { return VLIBCFileFStat(0, 0, nullptr); }},
    };
    for (const Bad &b : bad) {
        VLIBCErrSet(0);
        EXPECT_EQ(-1, b.call());
        EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    }
}

TEST(FileUTime, SetsTimes) {
    ScratchDir dir;
    const std::string f = dir / "f";
    ASSERT_TRUE(WriteFile(f, ""));
    // The array holds access time then modification time, in utimensat order. The mtime's 7
    // nanoseconds are checked to show sub-second precision is kept.
    struct timespec t[2] = {{1111111111, 5}, {1222222222, 7}};
    ASSERT_EQ(0, VLIBCFileUTime(f.c_str(), t));
    struct stat st;
    ASSERT_EQ(0, stat(f.c_str(), &st));
    EXPECT_EQ(1111111111, st.st_atim.tv_sec);
    EXPECT_EQ(1222222222, st.st_mtim.tv_sec);
    EXPECT_EQ(7, st.st_mtim.tv_nsec);
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCFileUTime((dir / "missing").c_str(), t));
    // A missing file maps to VLIBC_ERR_SYSTEM, since the kernel answers ENOENT, which is not a
    // permission error.
    EXPECT_EQ(VLIBC_ERR_SYSTEM, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileUTime(nullptr, t));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// The kernel's answer decides the code: permission problems and a kernel
// without the call are "not permitted", the rest a system error.
TEST(FileUTime, ErrorCodesFromTheKernel) {
    VTEST_REQUIRE_FORK();
    ScratchDir dir;
    const std::string f = dir / "f";
    ASSERT_TRUE(WriteFile(f, ""));
    struct Case {
        int err;
        int32_t code;
    } cases[] = {{EPERM, VLIBC_ERR_NOT_PERMITTED}, {EACCES, VLIBC_ERR_NOT_PERMITTED},
                 {ENOSYS, VLIBC_ERR_NOT_PERMITTED}, {EROFS, VLIBC_ERR_SYSTEM}, {EIO, VLIBC_ERR_SYSTEM}};
    for (const Case &c : cases) {
        // Each case runs in a child, so the filter that makes the listed system calls fail with
        // c.err never reaches the parent.
        std::string out = vtest::InChild([&](int fd) {
            std::vector<long> nrs = {__NR_utimensat};
#ifdef __NR_utimensat_time64
            // The time64 call number is failed too where it exists, so the routine cannot reach
            // the kernel by either call.
            nrs.push_back(__NR_utimensat_time64);
#endif
            if (!vtest::FailSyscalls(nrs, c.err)) {
                vtest::Report(fd, "no seccomp");
                return;
            }
            VLIBCErrSet(0);
            // A null times argument asks for the current time, so the failure comes only from the
            // filtered system call.
            int ret = VLIBCFileUTime(f.c_str(), nullptr);
            vtest::Report(fd, std::to_string(ret) + " " + std::to_string(VLIBCErrGet()));
        });
        if ("no seccomp" == out) GTEST_SKIP() << "seccomp filters unavailable here (qemu-user?)";
        EXPECT_EQ("-1 " + std::to_string(c.code), out) << strerror(c.err);
    }
}

}  // namespace

namespace {

// A writer killed with SIGKILL at random moments, many times: the file is
// always one of the states the writer passes through, never a mixture.
TEST(LineEdits, KilledWriterLeavesOldOrNewContent) {
    // The child alternates state=B and state=A in f with head-anchored SetLine and appends to log,
    // forever, until SIGKILL lands within 30 ms. The fixed seed 12345 makes the kill delays repeat
    // from run to run.
    VTEST_REQUIRE_FORK();
    std::string base;
    for (int i = 0; i < 3000; ++i) base += "entry " + std::to_string(i) + "\n";
    const std::string stateA = base + "state=A\n", stateB = base + "state=B\n";
    srand(12345);
    for (int round = 0; round < 25; ++round) {
        ScratchDir dir;
        const std::string f = dir / "conf";
        const std::string log = dir / "log";
        ASSERT_TRUE(WriteFile(f, stateA));
        ASSERT_TRUE(WriteFile(log, "start\n"));
        pid_t pid = fork();
        if (0 == pid) {
            // The loop has no exit, so the child ends only by the SIGKILL and never returns into
            // gtest.
            for (bool b = true;; b = !b) {
                VLIBCFileSetLine(f.c_str(), "state=", b ? "state=B" : "state=A", 0x2);
                VLIBCFileAddLine(log.c_str(), nullptr, "appended line of some length 0123456789", 0x200);
            }
        }
        usleep(static_cast<useconds_t>(rand() % 30000));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        std::string now = ReadFile(f);
        EXPECT_TRUE(now == stateA || now == stateB) << "round " << round << ": mixed content, " << now.size() << " bytes";
        std::string appended = ReadFile(log);
        ASSERT_EQ(0u, appended.rfind("start\n", 0));
        const std::string line = "appended line of some length 0123456789\n";
        // The log is checked against its 6-byte "start\n" and the 40-byte line. 6 + 3 × 40 = 126
        // bytes passes, while 126 + 17 would show a partial append.
        EXPECT_EQ(0u, (appended.size() - 6) % line.size()) << "round " << round << ": partial appended line";
        for (const std::string &name : vtest::ListDir(dir.path)) {
            // A temporary file may stay behind from the kill, but only beside
            // an intact target.
            EXPECT_TRUE(name == "conf" || name == "log" || 0 == name.rfind("conf.", 0)) << name;
        }
    }
}

}  // namespace
