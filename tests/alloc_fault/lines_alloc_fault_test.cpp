// Line edits and process records under allocation failure: the outcome of
// every attempt is either the complete result or the documented failure,
// with the files untouched and nothing leaked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "alloc_fault_hook.h"
#include "lines_exec_util.h"
#include "vlibc_error.h"
#include "vlibc_exec.h"
#include "vlibc_lines.h"
#include "vlibc_strlist.h"

using alloc_fault::Arm;
using alloc_fault::Disarm;

namespace {

using vtest::ReadFile;
using vtest::ScratchDir;
using vtest::WriteFile;

// Runs attempt(n) for n = 0, 1, ... until one completes without an injected
// failure (attempt arms and disarms itself and returns whether a failure was
// injected); returns the number of attempts that failed.
int Countdown(const std::function<bool(long)> &attempt) {
    // The bound only stops a run that never finishes. Each attempt arms the hook one allocation
    // later than the last, and the first attempt with no injected failure ends the count, so its n
    // equals the number of attempts that failed before it.
    for (long n = 0; n < 100000; ++n) {
        if (!attempt(n)) return static_cast<int>(n);
    }
    // All 100000 attempts failed; returning -1 also makes any EXPECT_GT on the count fail.
    ADD_FAILURE() << "never completed";
    return -1;
}

TEST(AllocFault, CaselessMatch) {
    int failures = Countdown([](long n) {
        // The error is cleared first, so an out-of-memory code read afterwards must come from this
        // attempt and not an earlier one.
        VLIBCErrSet(0);
        Arm(n);
        int r = VLIBCFileLineMatch("x Stra\xc3\x9f" "e\n", "STRASSE", 0x404);
        bool failed = Disarm();
        if (failed) {
            // A failed allocation must give no match together with the out-of-memory error, never
            // a wrong match result.
            EXPECT_TRUE(0 == r && VLIBC_ERR_OUT_OF_MEMORY == VLIBCErrGet()) << n;
        } else {
            EXPECT_EQ(1, r) << n;
        }
        return failed;
    });
    // At least one failing attempt shows that the caseless comparison allocates, so the failure
    // path really ran.
    EXPECT_GT(failures, 0);
}

TEST(AllocFault, EditsAreAllOrNothing) {
    std::string original;
    for (int i = 0; i < 300; ++i) original += "line " + std::to_string(i) + (i % 7 ? "\n" : " with more text\n");
    original += "unterminated last";
    struct Case {
        const char *name;
        std::function<int(const char *)> edit;
        bool allocates;  // the direct append needs no memory at all
        std::string expected;
    } cases[] = {
        {"add before", [](const char *f) { return VLIBCFileAddLine(f, "line 150", "new", 0); }, true, ""},
        {"add after last", [](const char *f) { return VLIBCFileAddLine(f, "line", "new", 0x201); }, true, ""},
        {"append", [](const char *f) { return VLIBCFileAddLine(f, nullptr, "new", 0x200); }, false, ""},
        {"set", [](const char *f) { return VLIBCFileSetLine(f, "line 299", "new", 0); }, true, ""},
        {"delete caseless", [](const char *f) { return VLIBCFileSetLine(f, "LINE 7 WITH", nullptr, 0x400); }, true, ""},
    };
    for (Case &c : cases) {
        ScratchDir dir;
        const std::string f = dir / "conf";
        // The result without failures.
        ASSERT_TRUE(WriteFile(f, original));
        // The edit must succeed and change the file on a clean run; otherwise comparing with the
        // original could not tell a lost edit from a rolled-back one.
        ASSERT_EQ(1, c.edit(f.c_str())) << c.name;
        c.expected = ReadFile(f);
        ASSERT_NE(original, c.expected);

        // The descriptor count is taken after the clean run, so each faulted attempt must close
        // everything it opened.
        int fds = vtest::CountFds();
        int failures = Countdown([&](long n) {
            // Every attempt starts from the same original content, so a half-applied edit left by
            // an earlier attempt cannot hide anything.
            EXPECT_TRUE(WriteFile(f, original));
            Arm(n);
            int r = c.edit(f.c_str());
            bool failed = Disarm();
            std::string now = ReadFile(f);
            // A success counts even when a failure was injected, provided the file holds the
            // complete result; this covers failures the edit recovered from.
            if (1 == r) {
                EXPECT_EQ(c.expected, now) << c.name << " n=" << n;
            } else {
                // Anything but success must be -1 caused by an injected failure, with the file
                // byte for byte as written.
                EXPECT_TRUE(failed) << c.name << " n=" << n;
                EXPECT_EQ(-1, r) << c.name << " n=" << n;
                EXPECT_EQ(original, now) << c.name << " n=" << n;
            }
            // The scratch directory held only the edited file, so a second entry is a leftover
            // temporary.
            EXPECT_EQ(1u, vtest::ListDir(dir.path).size()) << c.name << " n=" << n << ": temporary file left";
            EXPECT_EQ(fds, vtest::CountFds()) << c.name << " n=" << n;
            return failed;
        });
        // The edit marked as not allocating may see no failing attempt; each of the others must
        // see at least one.
        EXPECT_EQ(c.allocates, failures > 0) << c.name;
    }
}

TEST(AllocFault, ReadersFailCleanly) {
    ScratchDir dir;
    const std::string f = dir / "f";
    std::string content;
    for (int i = 0; i < 200; ++i) content += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
    ASSERT_TRUE(WriteFile(f, content));
    // This second entry is why the directory enumeration below expects a count of two.
    ASSERT_TRUE(WriteFile(dir / "other", ""));
    int fds = vtest::CountFds();

    // The container's own allocation is inside the armed window, so its failure is covered too; a
    // null container skips the reader and counts as -1.
    Countdown([&](long n) {
        Arm(n);
        VLIBC_SZLIST *list = VLIBCSzListAlloc(0);
        int r = list ? VLIBCFileReadLines(f.c_str(), &list) : -1;
        bool failed = Disarm();
        // Contents are checked only on success; on failure the only demand is that no descriptor
        // stays open.
        if (0 == r) {
            EXPECT_EQ(200, list->nItem) << n;
        }
        // The list is freed on every path, whatever the reader returned.
        VLIBCSzListFree(list);
        EXPECT_EQ(fds, vtest::CountFds()) << "ReadLines n=" << n;
        return failed;
    });
    Countdown([&](long n) {
        Arm(n);
        VLIBC_SZHASH *hash = VLIBCSzHashAlloc(0);
        int r = hash ? VLIBCFileGetPair(f.c_str(), &hash) : -1;
        bool failed = Disarm();
        if (r >= 0) {
            // Each of the 200 written lines holds one key=value pair, so a full read returns 200.
            EXPECT_EQ(200, r) << n;
            EXPECT_STREQ("value 123", VLIBCSzHashGetValue(hash, "key123")) << n;
        }
        VLIBCSzHashFree(hash);
        EXPECT_EQ(fds, vtest::CountFds()) << "GetPair n=" << n;
        return failed;
    });
    Countdown([&](long n) {
        Arm(n);
        VLIBC_SZLIST *list = VLIBCSzListAlloc(0);
        int r = list ? VLIBCFileEnumDir(dir.path.c_str(), nullptr, &list, 0x80) : -1;
        bool failed = Disarm();
        if (r >= 0) {
            EXPECT_EQ(2, r) << n;
        }
        VLIBCSzListFree(list);
        EXPECT_EQ(fds, vtest::CountFds()) << "EnumDir n=" << n;
        return failed;
    });
    Countdown([&](long n) {
        char buf[64];
        Arm(n);
        // The 64-byte buffer holds the whole line "key150=value 150". A failure must show as -1,
        // never as zero.
        int r = VLIBCFileGetLine(f.c_str(), "key150=", buf, sizeof buf, 0);
        bool failed = Disarm();
        if (r > 0) {
            EXPECT_STREQ("key150=value 150", buf) << n;
        } else {
            EXPECT_EQ(-1, r) << n;
        }
        EXPECT_EQ(fds, vtest::CountFds()) << "GetLine n=" << n;
        return failed;
    });
    Countdown([&](long n) {
        VLIBC_PROC_INFO *info = nullptr;
        Arm(n);
        // This reads the process's own record, so its parent pid can be checked against getppid().
        int r = VLIBCProcGetByPid(getpid(), &info);
        bool failed = Disarm();
        if (0 == r) {
            EXPECT_EQ(getppid(), info->ppid) << n;
        } else {
            // On failure the out pointer must stay null, so the caller never receives a half-built
            // record.
            EXPECT_EQ(nullptr, info) << n;
        }
        VLIBCProcInfoFree(info);
        EXPECT_EQ(fds, vtest::CountFds()) << "GetByPid n=" << n;
        return failed;
    });
}

}  // namespace
