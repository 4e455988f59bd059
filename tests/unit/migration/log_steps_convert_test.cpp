// UpdateLogConvert over small ring files in a private appliance root, and the
// ring walk itself over hostile headers and records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "log_ring.h"
#include "log_ring_fixture.h"
#include "step_root.h"
#include "updt_config.h"

namespace {

using log_ring_fixture::Record;
namespace fx = log_ring_fixture;

// The step reads event templates from this path; SetUp and every case loop write kSmallCatalogue
// here, and one test removes it.
const char kCatalogue[] = "/usr/vexo/vexosdk/texts/enu/events";
// A section is named by the event's hex digits with the low ones zeroed, so event 0x11200001 is
// found as key 11200001 under [11200000]. Templates 11100012 and 11100013 test placeholders: @5
// lies past the four argument texts, @@1 and a trailing @ appear, and one template is nothing but
// @1.
const char kSmallCatalogue[] =
    "[11100000]\n"
    "11100010=\"Share @1 was created by @2\"\n"
    "11100011=\"Volume @1 is crashed.\"\n"
    "11100012=\"Odd @5 and @@1 and @\"\n"
    "11100013=\"@1\"\n"
    "[11200000]\n"
    "11200001=\"User [@1] from [@2] signed in.\"\n"
    "11200003=\"User [@1] from [@2] failed to sign in via [@3] (@4).\"\n";

// text[1] becomes the source printed before the colon of each line. Up to four args fill text[2]
// to text[5], which the templates read as @1 to @4, and any args past four are dropped. text[0]
// gets a marker that no expected line contains.
Record Rec(uint16_t level, uint32_t time, uint32_t event, std::string t2, std::vector<std::string> args = {}) {
    Record r;
    r.level = level;
    r.time = time;
    r.event = event;
    r.text[0] = "text1-never-written";
    r.text[1] = t2;
    for (size_t i = 0; i < args.size() && i < 4; ++i)
        r.text[2 + i] = args[i];
    return r;
}

class LogConvert : public ::testing::Test {
protected:
    // Each test runs in a fresh private root, and the test is skipped rather than failed when one
    // cannot be made. TZ is pinned to UTC so the expected time stamps match kT, and the small
    // catalogue is put where the step reads it.
    void SetUp() override {
        if (!step_root::EnterClean()) {
            GTEST_SKIP() << "needs root and mount namespaces for a private appliance root";
        }
        setenv("TZ", "UTC0", 1);
        tzset();
        step_root::Write(kCatalogue, kSmallCatalogue);
    }
    void TearDown() override { step_root::Leave(); }
    static std::vector<std::string> Logged() { return step_root::TakeSyslog(); }
    // Counts the messages containing the text, so a check for exactly one catches both a missing
    // message and a repeated one.
    static int Count(const std::vector<std::string> &log, const std::string &text) {
        int n = 0;
        for (const std::string &m : log)
            n += (m.find(text) != std::string::npos) ? 1 : 0;
        return n;
    }
};

// Record 2023-11-14 22:13:20 UTC.
constexpr uint32_t kT = 1700000000;

// Each case pairs a ring file with the exact text file the step must make from it. Every case must
// also end with the ring removed and nothing kept aside, which is the shape of a finished
// conversion. Level 1 prints info, 2 warning and 3 err, while 0 and 7 also print info. A cut or
// odd tail after the older half of a wrapped ring still counts as finished.
TEST_F(LogConvert, RingsBecomeTextLines) {
    struct Case {
        const char *what;
        std::string ring;
        std::string text;
    };
    const Record share = Rec(1, kT, 0x11100010, "admin", {"docs", "admin"});
    const Record crash = Rec(3, kT + 1, 0x11100011, "system", {"volume1"});
    const Record login = Rec(2, kT + 2, 0x11200001, "conn", {"bob", "10.0.0.7"});
    const Record odd = Rec(0, kT + 3, 0x11100012, "x", {"one"});
    const Record seven = Rec(7, kT + 4, 0x11100011, "y", {"volume2"});
    // Each line is the level word, the local time, text[1] with a colon, and the filled template,
    // separated by tabs.
    const std::string lShare = "info\t2023/11/14 22:13:20\tadmin:\tShare docs was created by admin\n";
    const std::string lCrash = "err\t2023/11/14 22:13:21\tsystem:\tVolume volume1 is crashed.\n";
    const std::string lLogin = "warning\t2023/11/14 22:13:22\tconn:\tUser [bob] from [10.0.0.7] signed in.\n";
    // @5 stays as written because a record carries only four arguments. @@1 gives an @ followed by
    // the first argument, and a lone @ at the end stays.
    const std::string lOdd = "info\t2023/11/14 22:13:23\tx:\tOdd @5 and @one and @\n";
    const std::string lSeven = "info\t2023/11/14 22:13:24\ty:\tVolume volume2 is crashed.\n";
    const Case cases[] = {
        {"empty ring (start 16, end 16)", fx::Plain({}), ""},
        {"empty ring with unused room", fx::Plain({}, 4096), ""},
        {"plain ring, each level word", fx::Plain({share, crash, login, odd, seven}, 100),
         lShare + lCrash + lLogin + lOdd + lSeven},
        {"wrapped: from start to the end of the file, then from 16 to end",
         fx::Wrapped({share, crash}, {login, odd}, std::string(37, '\x5a')), lShare + lCrash + lLogin + lOdd},
        {"wrapped with end 16: only the tail half", fx::Wrapped({share, crash}, {}, std::string(9, '\x01')),
         lShare + lCrash},
        {"wrapped, tail ended by a zero length", fx::Wrapped({share}, {crash}, "abc") + std::string(64, '\0'),
         lShare + lCrash},
        // What the writer leaves after the last whole record of the older
        // half ends that half; the newer half is still converted.
        {"wrapped, older half ends in a record cut by the end of the file",
         fx::Wrapped({share, crash}, {login, odd}, "zz") + fx::Bytes(seven).substr(0, 20),
         lShare + lCrash + lLogin + lOdd},
        {"wrapped, older half ends in one odd byte", fx::Wrapped({share}, {login, odd}, "y") + "\x01",
         lShare + lLogin + lOdd},
        {"wrapped, older half ends in a length running far past the end",
         fx::Wrapped({crash}, {login}, "q") + std::string("\xff\xff", 2) + std::string(40, 'q'), lCrash + lLogin},
        {"wrapped, older half is only a cut record", fx::Wrapped({}, {login}, "s") + fx::Bytes(share).substr(0, 9),
         lLogin},
        {"record whose texts overrun its body is skipped",
         [&] {
             // Raising the low byte of text[1]'s length makes the texts claim more bytes than the
             // record's length allows, so only this record is dropped.
             std::string bad = fx::Bytes(crash);
             bad[10] = '\x7f';  // length of text 2 far beyond the body
             std::string area = fx::Bytes(share) + bad + fx::Bytes(login);
             return fx::Header(16, static_cast<int32_t>(16 + area.size())) + area;
         }(),
         lShare + lLogin},
        {"records shorter than their fixed fields are skipped",
         [&] {
             // A record of length 2 holds only its length field, and one of length 6 holds four
             // more bytes. Both are below the 24 bytes of fixed fields, and the walk skips each by
             // its length and still reaches the login record.
             std::string area = fx::Bytes(share) + std::string("\x02\x00", 2) +
                                std::string("\x06\x00\x01\x02\x03\x04", 6) + fx::Bytes(login);
             return fx::Header(16, static_cast<int32_t>(16 + area.size())) + area;
         }(),
         lShare + lLogin},
        {"template made only of a placeholder whose text is empty gives no line",
         fx::Plain({Rec(1, kT, 0x11100013, "z", {""}), share}), lShare},
    };
    // Reset runs between cases so that no text file, ring or kept-aside copy from one case leaks
    // into the next. The catalogue is then written again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        step_root::Reset();
        step_root::Write(kCatalogue, kSmallCatalogue);
        step_root::Write("/var/log/vexosys.log", c.ring);
        EXPECT_EQ(0, UpdateLogConvert());
        EXPECT_EQ(c.text, step_root::Read("/var/log/vexolog/vexosys.log"));
        EXPECT_FALSE(step_root::Exists("/var/log/vexosys.log"));
        EXPECT_FALSE(step_root::Exists("/var/log/vexosys.log.unconverted"));
        EXPECT_EQ(1, Count(Logged(), "Log Convert /var/log/vexosys.log to /var/log/vexolog/vexosys.log"));
    }
}

// The search for each name's message starts from the top of the log, so GE against the previous
// index checks that the rings are converted in the order of names[]. XYZ-9 is nine hours ahead of
// UTC in POSIX form, so kT's 22:13:20 prints as 07:13:20 the next day, showing that local time is
// used. A ring under any other name is left alone.
TEST_F(LogConvert, EveryLogNameInOrderAndLocalTime) {
    const char *const names[] = {"vexosys", "vexoconn", "vexobackup", "vexocopy", "vexonetbkp", "vexosur"};
    for (const char *n : names) {
        step_root::Write(std::string("/var/log/") + n + ".log", fx::Plain({Rec(1, kT, 0x11100011, n, {n})}));
    }
    step_root::Write("/var/log/other.log", fx::Plain({Rec(1, kT, 0x11100011, "o", {"o"})}));
    mkdir("/var/log/vexolog", 0755);  // already there: the step goes on
    setenv("TZ", "XYZ-9", 1);
    tzset();
    ASSERT_EQ(0, UpdateLogConvert());
    std::vector<std::string> log = Logged();
    size_t last = 0;
    for (const char *n : names) {
        EXPECT_EQ(std::string("info\t2023/11/15 07:13:20\t") + n + ":\tVolume " + n + " is crashed.\n",
                  step_root::Read(std::string("/var/log/vexolog/") + n + ".log"));
        std::string want = std::string("Log Convert /var/log/") + n + ".log";
        size_t at = 0;
        while (at < log.size() && log[at].find(want) == std::string::npos)
            ++at;
        ASSERT_LT(at, log.size()) << n;
        EXPECT_GE(at, last) << "processing order";
        last = at;
    }
    EXPECT_TRUE(step_root::Exists("/var/log/other.log"));
    EXPECT_FALSE(step_root::Exists("/var/log/vexolog/other.log"));
}

// Across five rounds, 11100099 appears five times, 77700001 three times and 77700002 twice, yet
// each missing event and section is reported once. Records whose template is missing make no line.
// The known event between them still converts, and the ring is removed.
TEST_F(LogConvert, UnknownEventsAndSectionsAreLookedUpOnce) {
    std::vector<Record> recs;
    for (int i = 0; i < 5; ++i) {
        recs.push_back(Rec(1, kT, 0x11100099, "a"));            // not in its section
        recs.push_back(Rec(1, kT, 0x77700001 + (i % 2), "b"));  // section missing
        recs.push_back(Rec(1, kT, 0x11100011, "c", {"v"}));
    }
    step_root::Write("/var/log/vexoconn.log", fx::Plain(recs));
    ASSERT_EQ(0, UpdateLogConvert());
    std::string want;
    for (int i = 0; i < 5; ++i)
        want += "info\t2023/11/14 22:13:20\tc:\tVolume v is crashed.\n";
    EXPECT_EQ(want, step_root::Read("/var/log/vexolog/vexoconn.log"));
    std::vector<std::string> log = Logged();
    EXPECT_EQ(1, Count(log, "event 11100099 not found in /usr/vexo/vexosdk/texts/enu/events"));
    EXPECT_EQ(1, Count(log, "section 77700000 not found in /usr/vexo/vexosdk/texts/enu/events"));
    EXPECT_EQ(1, Count(log, "event 77700001 not found in"));
    EXPECT_EQ(1, Count(log, "event 77700002 not found in"));
    EXPECT_FALSE(step_root::Exists("/var/log/vexoconn.log"));
}

// With no catalogue every lookup fails, yet the step still returns 0 and the text file holds no
// lines.
TEST_F(LogConvert, MissingCatalogueGivesNoLinesButFinishes) {
    unlink(kCatalogue);
    step_root::Write("/var/log/vexosys.log", fx::Plain({Rec(1, kT, 0x11100011, "c", {"v"})}));
    ASSERT_EQ(0, UpdateLogConvert());
    EXPECT_EQ("", step_root::Read("/var/log/vexolog/vexosys.log"));
    EXPECT_EQ(1, Count(Logged(), "section 11100000 not found"));
}

// A conversion that stops early keeps the ring (aside) and writes what it
// converted; nothing of the ring is lost.
TEST_F(LogConvert, UnfinishedConversionKeepsTheRing) {
    const Record a = Rec(1, kT, 0x11100011, "a", {"v1"});
    const Record b = Rec(1, kT, 0x11100011, "b", {"v2"});
    const std::string lA = "info\t2023/11/14 22:13:20\ta:\tVolume v1 is crashed.\n";
    struct Case {
        const char *what;
        std::string ring;
        std::string text;
    };
    // This is one whole record followed by the first 20 of b's 46 bytes: 24 fixed bytes, 19 for
    // text[0], and 1 and 2 for its other texts.
    std::string cutArea = fx::Bytes(a) + fx::Bytes(b).substr(0, 20);
    // A length of 1 stops the walk outright, even in the tail half, where a cut record would only
    // end that half. That is why the newer b at offset 16 is never read. The cut case puts end 30
    // bytes past the file, so the walk meets the cut record before reaching end.
    const Case cases[] = {
        {"length 1 ends the file",
         [&] {
             std::string area = fx::Bytes(a) + std::string("\x01\x00", 2) + fx::Bytes(b);
             return fx::Header(16, static_cast<int32_t>(16 + area.size())) + area;
         }(),
         lA},
        {"length 1 in the tail half of a wrapped ring skips the head half",
         fx::Wrapped({a, b}, {b}, "zz") + std::string("\x01\x00", 2),
         lA + "info\t2023/11/14 22:13:20\tb:\tVolume v2 is crashed.\n"},
        {"record cut by the end of the file", fx::Header(16, static_cast<int32_t>(16 + cutArea.size() + 30)) + cutArea,
         lA},
        {"end beyond the end of the file", fx::Header(16, 100000) + fx::Bytes(a), lA},
        {"no header", std::string("VEXO"), ""},
    };
    // Unlike a finished run, the ring is moved aside byte for byte as .unconverted, and the lines
    // converted before the stop are still written.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        step_root::Reset();
        step_root::Write(kCatalogue, kSmallCatalogue);
        step_root::Write("/var/log/vexobackup.log", c.ring);
        EXPECT_EQ(0, UpdateLogConvert());
        EXPECT_EQ(c.text, step_root::Read("/var/log/vexolog/vexobackup.log"));
        EXPECT_FALSE(step_root::Exists("/var/log/vexobackup.log"));
        EXPECT_EQ(c.ring, step_root::Read("/var/log/vexobackup.log.unconverted"));
        EXPECT_EQ(1, Count(Logged(), "kept as /var/log/vexobackup.log.unconverted"));
    }
    // A second stopped conversion of the same name never replaces the first
    // ring kept aside.
    step_root::Write("/var/log/vexobackup.log", std::string("VEXO"));
    // The last case left "VEXO" kept aside, so this second stop finds .unconverted taken and keeps
    // its ring as .unconverted.1.
    EXPECT_EQ(0, UpdateLogConvert());
    EXPECT_EQ("VEXO", step_root::Read("/var/log/vexobackup.log.unconverted"));
    EXPECT_EQ("VEXO", step_root::Read("/var/log/vexobackup.log.unconverted.1"));
}

// No text file can be made under a name that is not a directory: the step
// fails and every ring stays where a later run looks for it.
TEST_F(LogConvert, TextDirectoryThatIsNotADirectoryFailsAndKeepsTheRings) {
    const std::string ring = fx::Plain({Rec(1, kT, 0x11100011, "a", {"v1"})});
    struct Case {
        const char *what;
        void (*make)();
    };
    // Both a regular file and a dangling link at /var/log/vexolog fail the step before any ring is
    // moved. Each ring stays under its own name with no kept-aside copy.
    const Case cases[] = {
        {"regular file", [] { step_root::Write("/var/log/vexolog", "not a directory"); }},
        {"dangling symbolic link", [] { ASSERT_EQ(0, symlink("/nowhere", "/var/log/vexolog")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        step_root::Reset();
        step_root::Write(kCatalogue, kSmallCatalogue);
        step_root::Write("/var/log/vexosys.log", ring);
        step_root::Write("/var/log/vexosur.log", ring);
        c.make();
        EXPECT_EQ(-1, UpdateLogConvert());
        EXPECT_EQ(1, Count(Logged(), "/var/log/vexolog is not a directory"));
        for (const char *n : {"/var/log/vexosys.log", "/var/log/vexosur.log"}) {
            EXPECT_EQ(ring, step_root::Read(n));
            EXPECT_FALSE(step_root::Exists(std::string(n) + ".unconverted"));
        }
    }
}

TEST_F(LogConvert, DirectoryThatCannotBeCreatedFailsTheStep) {
    // With /var/log gone, the text directory cannot be made.
    step_root::RemoveTree("/var/log", false);
    EXPECT_EQ(-1, UpdateLogConvert());
}

// ------------------------------------------------------------- the ring walk

struct Walked {
    // Holds how the walk ended, the event of each record handed to Collect in order, and the
    // walk's counts.
    UPDT_LOG_WALK_END end;
    std::vector<uint32_t> events;
    UPDT_LOG_WALK_STATS stats;
};

int Collect(const UPDT_LOG_RECORD *r, void *pv) {
    static_cast<Walked *>(pv)->events.push_back(r->event);
    return 0;
}

// The bytes go into an anonymous in-memory file so the walk reads a real descriptor without a file
// on disk.
Walked Walk(const std::string &bytes) {
    Walked w;
    int fd = memfd_create("ring", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    w.end = UPDTLogRingWalk(fd, Collect, &w, &w.stats);
    close(fd);
    return w;
}

// The older half is read from start to the end of the file, then the newer half from 16 to end, so
// {2, 1} lists a tail record before a head record. Running out of file in the tail ends that half
// quietly, while the same in the head ends the walk as CUT.
TEST(LogRingWalk, HostileHeadersEndInAStoppedWalk) {
    const std::string a = fx::Bytes(Rec(1, kT, 1, "a"));
    const std::string b = fx::Bytes(Rec(1, kT, 2, "b"));
    struct Case {
        const char *what;
        std::string file;
        UPDT_LOG_WALK_END end;
        std::vector<uint32_t> events;
    };
    // With start 8 and end 16, the start field is read as a length of 8, which is too short for
    // the 24 fixed bytes. The walk skips it, lands on end and finishes with no events. With start
    // 18 and end 17, b at 18 is read first, then the head record at 16 claims 0xFFFF bytes and the
    // walk ends CUT.
    const Case cases[] = {
        {"negative start and end", fx::Header(-40, -2) + a, UPDT_LOG_WALK_CUT, {}},
        {"start inside the header reads it as records", fx::Header(8, 16) + a, UPDT_LOG_WALK_DONE, {}},
        {"start past the file, wrapped: tail is empty, head converts",
         fx::Header(1 << 30, 16 + static_cast<int32_t>(a.size())) + a,
         UPDT_LOG_WALK_DONE,
         {1}},
        {"end below 16 in a wrapped ring: head walk is empty",
         fx::Header(16 + static_cast<int32_t>(a.size()), 5) + a + b,
         UPDT_LOG_WALK_DONE,
         {2}},
        {"odd byte at the end of the tail",
         fx::Header(16 + static_cast<int32_t>(a.size()), 16) + a + b + "x",
         UPDT_LOG_WALK_DONE,
         {2}},
        {"cut tail, then the head up to end",
         fx::Header(17 + static_cast<int32_t>(a.size()), 16 + static_cast<int32_t>(a.size())) + a + "s" + b +
             b.substr(0, 5),
         UPDT_LOG_WALK_DONE,
         {2, 1}},
        {"wrapped, head record cut by the end of the file",
         fx::Header(18, 17) + std::string("\xff\xff", 2) + b,
         UPDT_LOG_WALK_CUT,
         {2}},
        {"length 0xFFFF past the end",
         fx::Header(16, 1 << 20) + std::string("\xff\xff", 2) + std::string(100, 'q'),
         UPDT_LOG_WALK_CUT,
         {}},
        {"short file", std::string(11, '\0'), UPDT_LOG_WALK_NO_HEADER, {}},
        {"lengths of 2 walk on two bytes at a time",
         [] {
             // Each of the 2000 records advances two bytes and is skipped, reaching end at 16 +
             // 4000 with no events.
             std::string area;
             for (int i = 0; i < 2000; ++i)
                 area += std::string("\x02\x00", 2);
             return fx::Header(16, 16 + 4000) + area;
         }(),
         UPDT_LOG_WALK_DONE,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Walked w = Walk(c.file);
        EXPECT_EQ(c.end, w.end);
        EXPECT_EQ(c.events, w.events);
    }
}

// A text ends at its first NUL byte wherever it lies: in the first or the
// last text, at the edges of the short-record search, in a long record.
TEST(LogRingWalk, TextsEndAtTheirFirstNul) {
    struct Case {
        const char *what;
        std::vector<std::string> texts;  // six texts
        std::vector<uint16_t> lengths;   // as handed over
    };
    const std::string n1("\0", 1);
    const Case cases[] = {
        {"no NUL", {"ab", "cde", "", "f", "gh", "i"}, {2, 3, 0, 1, 2, 1}},
        {"NUL first", {n1 + "x", "y", "", "", "", ""}, {0, 1, 0, 0, 0, 0}},
        {"NUL in the last text", {"a", "b", "c", "d", "e", "fg" + n1 + "h"}, {1, 1, 1, 1, 1, 2}},
        {"NUL as the 32nd byte", {std::string(31, 'a') + n1, "", "", "", "", ""}, {31, 0, 0, 0, 0, 0}},
        {"32 bytes, none", {std::string(16, 'a'), std::string(16, 'b'), "", "", "", ""}, {16, 16, 0, 0, 0, 0}},
        {"NUL as the 33rd byte", {std::string(32, 'a'), n1, "", "", "", ""}, {32, 0, 0, 0, 0, 0}},
        {"long texts, NUL late",
         {std::string(300, 'a'), std::string(40, 'b') + n1 + "c", "", "", "", "z"},
         {300, 40, 0, 0, 0, 1}},
    };
    // Each text is counted up to its own first NUL, so a NUL ends only that text. "y" after a text
    // that starts with a NUL still counts 1, and 16 bytes of a followed by 16 of b give 16 and 16.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        for (int i = 0; i < 6; ++i)
            r.text[i] = c.texts[static_cast<size_t>(i)];
        // A NUL-free record right after, whose bytes follow the texts.
        Record after = Rec(1, kT, 2, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
        std::vector<uint16_t> got;
        int fd = memfd_create("ring", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string file = fx::Plain({r, after});
        ASSERT_EQ(static_cast<ssize_t>(file.size()), write(fd, file.data(), file.size()));
        UPDTLogRingWalk(
            fd,
            [](const UPDT_LOG_RECORD *rec, void *pv) {
                auto *out = static_cast<std::vector<uint16_t> *>(pv);
                // Only the first record's lengths are kept, so the record after it never changes
                // the result.
                if (out->empty()) out->assign(rec->acbText, rec->acbText + UPDT_LOG_TEXTS);
                return 0;
            },
            &got, nullptr);
        close(fd);
        EXPECT_EQ(c.lengths, got);
    }
}

// Each record's length field is 24 + 19 + 30000 + 30000 + 5000 = 65043, which still fits in 16
// bits. All 20 records are visited, and the 7 zero bytes past end add no visits or skips.
TEST(LogRingWalk, LargeRecordsAndStats) {
    Record big = Rec(1, kT, 9, std::string(30000, 'x'), {std::string(30000, 'y'), std::string(5000, 'z')});
    std::vector<Record> recs(20, big);
    Walked w = Walk(fx::Plain(recs, 7));
    EXPECT_EQ(UPDT_LOG_WALK_DONE, w.end);
    EXPECT_EQ(20u, w.stats.nVisited);
    EXPECT_EQ(0u, w.stats.nSkipped);
}

}  // namespace
