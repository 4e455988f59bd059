// Crontab entries: reading job lines into records, writing records back,
// removing lines, the reread request, and failures that must leave the
// crontab byte for byte as it was.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sched_root.h"
#include "vexo_schedule.h"
#include "vlibc_error.h"

using schedtest::ReadFile;
using schedtest::WriteFile;

namespace {

// Tests the crontab API against /etc/crontab itself; each test rewrites that file, starting from
// kHeader. Readers (VEXOScheduleGet, and a copy loaded once with VEXOCrontabLoad) turn one job
// line, found by its command, into a VEXOSCHEDULE; on refusal they must set a last-error code and
// leave the record untouched. Writers replace the first matching job line, append, or remove one,
// and on a refused record or a failed write they must leave the file's bytes and mode as they
// were. The plain Set and Remove calls also send SIGHUP to the pid in VEXO_CROND_PID_PATH and the
// NoHup forms do not, which a forked fake daemon reports.
const char kCrontab[] = "/etc/crontab";
const char kHeader[] =
    "SHELL=/bin/sh\n"
    "PATH=/usr/local/sbin:/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin\n"
    "#minute\thour\tmday\tmonth\twday\twho\tcommand\n";

class Crontab : public ::testing::Test {
protected:
    void SetUp() override {
        SCHED_REQUIRE_ROOT();
        // With no pid file, no reread signal goes anywhere unless a test writes one.
        unlink(VEXO_CROND_PID_PATH);
        // Clears the last-error code so each test sees only the codes its own calls set.
        VLIBCErrSet(0);
    }
};

// Argument order is mask, start, interval, last, minute, command, unlike the mask, start, last,
// interval order of the read cases; zeroing first leaves every other field, runsPerDay included,
// at 0, and snprintf cuts the command to fit szCommand.
VEXOSCHEDULE Record(int mask, int start, int interval, int last, int minute, const char *cmd) {
    VEXOSCHEDULE s;
    memset(&s, 0, sizeof s);
    s.dayMask = mask;
    s.startHour = start;
    s.repeatInterval = interval;
    s.lastHour = last;
    s.minute = minute;
    snprintf(s.szCommand, sizeof s.szCommand, "%s", cmd);
    return s;
}

TEST_F(Crontab, ReadCases) {
    struct {
        const char *what;
        std::string line;  // the job line; the command searched for is always "/usr/bin/job"
        int result;
        int32_t code;  // last-error code when the result is not 1
        // Masks use bit 0 for Sunday through bit 6 for Saturday: 127 is every day, 42 is Monday,
        // Wednesday and Friday, and 0x61 is Sunday, Friday and Saturday since 7 folds onto 0. runs
        // counts the hours in the window: 2-20/6 gives 2, 8, 14 and 20, four runs; 1-23/5 gives 1,
        // 6, 11, 16 and 21, five; 0-23/1 gives 24.
        int mask, start, last, interval, minute, runs;
        // command is what szCommand must hold, so extra words after /usr/bin/job are dropped. The
        // 19- and 20-byte pairs show that an hour or week-day field longer than 19 bytes is
        // refused even when its value would be valid.
        const char *command;
    } cases[] = {
        {"single hour, every day", "0\t3\t*\t*\t*\troot\t/usr/bin/job", 1, 0, 127, 3, 3, 0, 0, 1, "/usr/bin/job"},
        {"window with interval", "15 2-20/6 * * 1,3,5 root /usr/bin/job", 1, 0, 42, 2, 20, 6, 15, 4, "/usr/bin/job"},
        {"uneven window", "5 1-23/5 * * 0 root /usr/bin/job", 1, 0, 1, 1, 23, 5, 5, 5, "/usr/bin/job"},
        {"7 is Sunday, as 0", "0 4 * * 0,7 root /usr/bin/job", 1, 0, 1, 4, 4, 0, 0, 1, "/usr/bin/job"},
        {"out of range day: cron refuses the line", "0 4 * * 1,9,3 root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"day given twice", "0 4 * * 2,2 root /usr/bin/job", 1, 0, 4, 4, 4, 0, 0, 1, "/usr/bin/job"},
        {"only day 7", "0 4 * * 7 root /usr/bin/job", 1, 0, 1, 4, 4, 0, 0, 1, "/usr/bin/job"},
        {"a day range", "0 4 * * 1-5 root /usr/bin/job", 1, 0, 62, 4, 4, 0, 0, 1, "/usr/bin/job"},
        {"a range up to 7", "0 4 * * 5-7 root /usr/bin/job", 1, 0, 0x61, 4, 4, 0, 0, 1, "/usr/bin/job"},
        {"a range with a step", "0 4 * * 1-5/2 root /usr/bin/job", 1, 0, 42, 4, 4, 0, 0, 1, "/usr/bin/job"},
        {"every other day of the week", "0 4 * * */2 root /usr/bin/job", 1, 0, 85, 4, 4, 0, 0, 1, "/usr/bin/job"},
        {"list of ranges and days", "0 4 * * 0-1,3,5-6 root /usr/bin/job", 1, 0, 107, 4, 4, 0, 0, 1, "/usr/bin/job"},
        {"a day name", "0 4 * * Wed root /usr/bin/job", 1, 0, 8, 4, 4, 0, 0, 1, "/usr/bin/job"},
        {"a range of names", "0 4 * * mon-fri root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a list of names", "0 4 * * mon,wed root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a long day name", "0 4 * * monday root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a range backwards", "0 4 * * 5-1 root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a step after one day", "0 4 * * 1/2 root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a step of 0", "0 4 * * */0 root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"an empty list item", "0 4 * * 1,,2 root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"every hour: no single hour", "30 * * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a month step", "0 4 * */3 * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a month list", "0 4 * 1,7 * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a list of minutes", "0,30 4 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"minute 60", "60 4 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a special time", "@daily root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"a step of 0 in the window", "0 1-5/0 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"tabs and spaces mixed, CRLF", "0 \t 3\t* *  *\troot   /usr/bin/job\r", 1, 0, 127, 3, 3, 0, 0, 1,
         "/usr/bin/job"},
        {"indented comment", "  # 0 3 * * * root /usr/bin/job", 0, VLIBC_ERR_NOT_FOUND},
        {"first word of the command", "1 2 * * * root /usr/bin/job --fast >/dev/null", 1, 0, 127, 2, 2, 0, 1, 1,
         "/usr/bin/job"},
        {"user other than root", "1 2 * * * admin /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"range without step", "0 1-5 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"three digit hour", "0 100 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"hour 24", "0 24 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"interval 24", "0 1-5/24 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"window ending before it starts", "0 20-2/6 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"step form with junk", "0 1-5/2x * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"minute step", "*/5 1 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"day of month given", "0 1 15 * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"hour field of 19 bytes", "0 0-23/00000000000001 * * * root /usr/bin/job", 1, 0, 127, 0, 23, 1, 0, 24,
         "/usr/bin/job"},
        {"hour field of 20 bytes", "0 0-23/000000000000001 * * * root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"week-day field of 19 bytes", "0 1 * * 0,1,2,3,4,5,6,0,1,2 root /usr/bin/job", 1, 0, 127, 1, 1, 0, 0, 1,
         "/usr/bin/job"},
        {"week-day field of 20 bytes", "0 1 * * 0,1,2,3,4,5,6,0,1,22 root /usr/bin/job", -1, VLIBC_ERR_FORMAT},
        {"commented out", "#0 3 * * * root /usr/bin/job", 0, VLIBC_ERR_NOT_FOUND},
        {"commented out with ;", ";0 3 * * * root /usr/bin/job", 0, VLIBC_ERR_NOT_FOUND},
        {"line of 1024 bytes", "0 3 * * * root /usr/bin/job " + std::string(1000, 'x'), -1, VLIBC_ERR_BUFFER_TOO_SMALL},
    };
    // Each case read from the file, and from a copy read once (with and
    // without a final line break).
    for (int mode = 0; mode < 3; ++mode)
        for (const auto &c : cases) {
            // Mode 0 reads the file directly, modes 1 and 2 a loaded copy, and mode 2 leaves off
            // the final newline; the other job comes first so the lookup must pass over a line
            // that does not match.
            WriteFile(kCrontab,
                      std::string(kHeader) + "0 1 * * * root /usr/bin/other\n" + c.line + (2 == mode ? "" : "\n"));
            VEXOSCHEDULE s;
            // The 0x5a fill and the copy in before show any byte a failing read writes.
            memset(&s, 0x5a, sizeof s);
            const VEXOSCHEDULE before = s;
            VEXO_CRONTAB *tab = 0 == mode ? nullptr : VEXOCrontabLoad();
            ASSERT_TRUE(0 == mode || nullptr != tab);
            // Rewriting the file to the bare header after loading proves the copy answers from
            // what it loaded.
            if (0 != mode) WriteFile(kCrontab, kHeader);  // the copy does not read again
            VLIBCErrSet(0);
            // 1 means found and decoded, 0 means no such job with NOT_FOUND set, -1 a refused line
            // or argument.
            int got = 0 == mode ? VEXOScheduleGet("/usr/bin/job", &s) : VEXOCrontabScheduleGet(tab, "/usr/bin/job", &s);
            // Mode 0 frees nullptr, which ReadArgumentsAndMissingFile shows is accepted.
            VEXOCrontabFree(tab);
            EXPECT_EQ(c.result, got) << c.what << " mode " << mode;
            if (1 != c.result) {
                EXPECT_EQ(c.code, VLIBCErrGet()) << c.what;
                EXPECT_EQ(0, memcmp(&before, &s, sizeof s)) << c.what << ": record changed on failure";
                continue;
            }
            EXPECT_EQ(c.mask, s.dayMask) << c.what;
            EXPECT_EQ(c.start, s.startHour) << c.what;
            EXPECT_EQ(c.last, s.lastHour) << c.what;
            EXPECT_EQ(c.interval, s.repeatInterval) << c.what;
            EXPECT_EQ(c.minute, s.minute) << c.what;
            EXPECT_EQ(c.runs, s.runsPerDay) << c.what;
            EXPECT_STREQ(c.command, s.szCommand) << c.what;
        }
}

TEST_F(Crontab, ReadArgumentsAndMissingFile) {
    VEXOSCHEDULE s{};
    EXPECT_EQ(-1, VEXOScheduleGet(nullptr, &s));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VEXOScheduleGet("/x", nullptr));
    unlink(kCrontab);
    EXPECT_EQ(-1, VEXOScheduleGet("/x", &s));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    EXPECT_EQ(nullptr, VEXOCrontabLoad());
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    // A directory at the crontab's path fails to load with the same open error as no file at all.
    ASSERT_EQ(0, mkdir(kCrontab, 0755));
    EXPECT_EQ(nullptr, VEXOCrontabLoad());
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    ASSERT_EQ(0, rmdir(kCrontab));
    WriteFile(kCrontab, kHeader);
    // A file with only the header finds nothing: 0 and NOT_FOUND, not -1.
    EXPECT_EQ(0, VEXOScheduleGet("/usr/bin/job", &s));
    EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet());
    VEXO_CRONTAB *tab = VEXOCrontabLoad();
    ASSERT_NE(nullptr, tab);
    VLIBCErrSet(0);
    EXPECT_EQ(0, VEXOCrontabScheduleGet(tab, "/usr/bin/job", &s));
    EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet());
    EXPECT_EQ(-1, VEXOCrontabScheduleGet(tab, nullptr, &s));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VEXOCrontabScheduleGet(nullptr, "/x", &s));
    EXPECT_EQ(-1, VEXOCrontabScheduleGet(tab, "/x", nullptr));
    VEXOCrontabFree(tab);
    VEXOCrontabFree(nullptr);
}

TEST_F(Crontab, WriteLines) {
    struct {
        const char *what;
        VEXOSCHEDULE rec;
        // The expected lines are tab-separated; an interval with start equal to last, or interval
        // 0, writes only the start hour, and the a-b/n form appears only when both differ. Bit 7
        // is dropped, so 127|128 still writes *, and 65 writes Sunday and Saturday as 0,6.
        const char *line;
    } cases[] = {
        {"every day at 3:30", Record(127, 3, 0, 3, 30, "/usr/bin/job"), "30\t3\t*\t*\t*\troot\t/usr/bin/job"},
        {"interval but a single hour", Record(127, 5, 6, 5, 0, "/usr/bin/job"), "0\t5\t*\t*\t*\troot\t/usr/bin/job"},
        {"window", Record(42, 2, 6, 20, 15, "/usr/bin/job"), "15\t2-20/6\t*\t*\t1,3,5\troot\t/usr/bin/job"},
        {"window without interval", Record(1, 2, 0, 20, 15, "/usr/bin/job"), "15\t2\t*\t*\t0\troot\t/usr/bin/job"},
        {"weekend", Record(65, 23, 0, 23, 59, "/usr/bin/job -q"), "59\t23\t*\t*\t0,6\troot\t/usr/bin/job -q"},
        {"bits above Saturday ignored", Record(127 | 128, 0, 0, 0, 0, "/usr/bin/job"),
         "0\t0\t*\t*\t*\troot\t/usr/bin/job"},
    };
    for (const auto &c : cases) {
        WriteFile(kCrontab, std::string(kHeader) + "0 1 * * * root /usr/bin/other\n");
        VEXOSCHEDULE rec = c.rec;
        // Append flag 0 with no matching line still adds the job after the last line.
        ASSERT_EQ(0, VEXOScheduleSetNoHup(&rec, 0)) << c.what;
        EXPECT_EQ(std::string(kHeader) + "0 1 * * * root /usr/bin/other\n" + c.line + "\n", ReadFile(kCrontab))
            << c.what;
        // What was written reads back as the same job.
        VEXOSCHEDULE back{};
        // Looked up by the full command the record holds, arguments such as -q included.
        ASSERT_EQ(1, VEXOScheduleGet(rec.szCommand, &back)) << c.what;
        // Masked with 127 because bit 7 is never written and so cannot read back.
        EXPECT_EQ(rec.dayMask & 127, back.dayMask) << c.what;
        EXPECT_EQ(rec.startHour, back.startHour) << c.what;
        EXPECT_EQ(rec.minute, back.minute) << c.what;
    }
}

TEST_F(Crontab, RefusedRecordsLeaveTheFileUntouched) {
    struct {
        const char *what;
        VEXOSCHEDULE rec;
    } cases[] = {
        {"last hour below start", Record(127, 5, 1, 4, 0, "/usr/bin/job")},
        {"no day", Record(0, 5, 0, 5, 0, "/usr/bin/job")},
        {"only bits above Saturday", Record(128, 5, 0, 5, 0, "/usr/bin/job")},
        {"hour 24", Record(127, 24, 0, 24, 0, "/usr/bin/job")},
        {"negative hour", Record(127, -1, 0, 3, 0, "/usr/bin/job")},
        {"last hour 24", Record(127, 5, 1, 24, 0, "/usr/bin/job")},
        {"interval 24", Record(127, 0, 24, 23, 0, "/usr/bin/job")},
        {"negative interval", Record(127, 0, -2, 23, 0, "/usr/bin/job")},
        {"minute 60", Record(127, 5, 0, 5, 60, "/usr/bin/job")},
        {"negative minute", Record(127, 5, 0, 5, -1, "/usr/bin/job")},
        {"empty command", Record(127, 5, 0, 5, 0, "")},
        {"command with a line break", Record(127, 5, 0, 5, 0, "/usr/bin/job\n* * * * * root /tmp/evil")},
    };
    // Written 0600 each round so the mode check shows the file was not rewritten.
    const std::string content = std::string(kHeader) + "0 1 * * * root /usr/bin/job\n";
    for (const auto &c : cases) {
        for (int append : {0, 1}) {
            // Every bad record is tried with both append values and with both setters.
            for (auto fn : {VEXOScheduleSet, VEXOScheduleSetNoHup}) {
                WriteFile(kCrontab, content, 0600);
                VEXOSCHEDULE rec = c.rec;
                VLIBCErrSet(0);
                EXPECT_EQ(-1, fn(&rec, append)) << c.what;
                EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet()) << c.what;
                EXPECT_EQ(content, ReadFile(kCrontab)) << c.what;
                struct stat st;
                ASSERT_EQ(0, stat(kCrontab, &st));
                EXPECT_EQ(0600u, st.st_mode & 07777) << c.what;
            }
        }
    }
    EXPECT_EQ(-1, VEXOScheduleSet(nullptr, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VEXOScheduleSetNoHup(nullptr, 1));

    // Each setter refuses under its own name (LOG_PERROR copies the syslog
    // line to stderr).
    const VEXOSCHEDULE bad = Record(127, 5, 0, 5, 60, "/usr/bin/job");
    struct {
        const char *name;
        int (*fn)(PVEXOSCHEDULE, int);
    } setters[] = {{"VEXOScheduleSet(", VEXOScheduleSet}, {"VEXOScheduleSetNoHup(", VEXOScheduleSetNoHup}};
    for (const auto &s : setters) {
        VEXOSCHEDULE rec = bad;
        openlog("crontab_test", LOG_PERROR, LOG_USER);
        testing::internal::CaptureStderr();
        // The null call produces the "PVEXOSCHEDULE is NULL" line and the bad record the "time or
        // command error" line.
        s.fn(nullptr, 0);
        s.fn(&rec, 0);
        std::string log = testing::internal::GetCapturedStderr();
        closelog();
        EXPECT_NE(std::string::npos, log.find(std::string(s.name)));
        EXPECT_NE(std::string::npos, log.find("): PVEXOSCHEDULE is NULL\n")) << log;
        // The refusal lists start, minute, interval, last and the command: 5,60,0,5 for
        // Record(127, 5, 0, 5, 60).
        EXPECT_NE(std::string::npos, log.find("): time or command error 5,60,0,5,/usr/bin/job\n")) << log;
        // Each setter's lines carry only its own name.
        EXPECT_EQ(std::string::npos, log.find(s.fn == VEXOScheduleSet ? "NoHup" : "VEXOScheduleSet(")) << log;
    }
}

TEST_F(Crontab, ReplaceAppendAndTheLookupQuirk) {
    // The commented-out job line in head must never count as the job's line.
    const std::string head = std::string(kHeader) + "#0 2 * * * root /usr/bin/job\n";
    VEXOSCHEDULE rec = Record(127, 3, 0, 3, 30, "/usr/bin/job");
    const std::string line = "30\t3\t*\t*\t*\troot\t/usr/bin/job\n";

    // A commented-out line is not the job's line: a new one is appended.
    WriteFile(kCrontab, head + "0 1 * * * root /usr/bin/other\n", 0600);
    ASSERT_EQ(0, VEXOScheduleSetNoHup(&rec, 0));
    EXPECT_EQ(head + "0 1 * * * root /usr/bin/other\n" + line, ReadFile(kCrontab));
    struct stat st;
    ASSERT_EQ(0, stat(kCrontab, &st));
    // The rewritten file ends up mode 0644 though it was written 0600.
    EXPECT_EQ(0644u, st.st_mode & 07777);

    // The first matching line is replaced in place, later ones stay.
    WriteFile(kCrontab,
              head + "0 1 * * * root /usr/bin/job\n9 9 * * * root /usr/bin/other\n0 5 * * * root /usr/bin/job\n");
    ASSERT_EQ(0, VEXOScheduleSetNoHup(&rec, 0));
    // Only the first of the two job lines is replaced; the later 0 5 line stays as it was.
    EXPECT_EQ(head + line + "9 9 * * * root /usr/bin/other\n0 5 * * * root /usr/bin/job\n", ReadFile(kCrontab));

    // An indented comment naming the command is cron's comment, not the
    // job's line: the job is replaced, the comment stays.
    const std::string indented = "  # 0 4 * * * root /usr/bin/job\n";
    WriteFile(kCrontab, head + indented + "0 1 * * * root /usr/bin/job\n");
    ASSERT_EQ(0, VEXOScheduleSetNoHup(&rec, 0));
    EXPECT_EQ(head + indented + line, ReadFile(kCrontab));

    // The append flag always adds a line, even to a file without a final newline.
    WriteFile(kCrontab, head + "0 1 * * * root /usr/bin/job");
    // The absent final newline is supplied before the new line is added.
    ASSERT_EQ(0, VEXOScheduleSetNoHup(&rec, 1));
    EXPECT_EQ(head + "0 1 * * * root /usr/bin/job\n" + line, ReadFile(kCrontab));

    // A matching line of 128 bytes or more cannot be looked up for replacing.
    const std::string longLine = "0 1 * * * root /usr/bin/job " + std::string(100, 'a') + "\n";
    // 28 bytes of prefix, 100 of padding and the newline make 129, past what the lookup can hold,
    // so replacing fails with BUFFER_TOO_SMALL, while append flag 1 still succeeds on the same
    // file.
    ASSERT_GE(longLine.size(), 129u);
    WriteFile(kCrontab, head + longLine);
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VEXOScheduleSetNoHup(&rec, 0));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    EXPECT_EQ(head + longLine, ReadFile(kCrontab));
    ASSERT_EQ(0, VEXOScheduleSetNoHup(&rec, 1));
    EXPECT_EQ(head + longLine + line, ReadFile(kCrontab));
    // 127 bytes still fit.
    const std::string fits = "0 1 * * * root /usr/bin/job " + std::string(127 - 28, 'a') + "\n";
    // 28 + 99 + the newline is 128 bytes, still found and replaced.
    ASSERT_EQ(128u, fits.size());
    WriteFile(kCrontab, head + fits);
    ASSERT_EQ(0, VEXOScheduleSetNoHup(&rec, 0));
    EXPECT_EQ(head + line, ReadFile(kCrontab));
}

TEST_F(Crontab, Remove) {
    // cron skips blanks before a comment's '#': such a line is no job either.
    const std::string kIndented = " \t# 0 6 * * * root /usr/bin/job\n";
    const std::string content =
        std::string(kHeader) + "#0 2 * * * root /usr/bin/job\n" + kIndented +
        "0 1 * * * root /usr/bin/job\n7 7 * * * root /usr/bin/other\n0 5 * * * root /usr/bin/job\n";
    for (auto fn : {VEXOScheduleRemove, VEXOScheduleRemoveNoHup}) {
        WriteFile(kCrontab, content, 0600);
        // Only the first live job line goes; both comment forms and the later 0 5 line stay.
        ASSERT_EQ(0, fn("/usr/bin/job"));
        EXPECT_EQ(std::string(kHeader) + "#0 2 * * * root /usr/bin/job\n" + kIndented +
                      "7 7 * * * root /usr/bin/other\n0 5 * * * root /usr/bin/job\n",
                  ReadFile(kCrontab));
        // Removing every line of a job: read and remove until none is left.
        VEXOSCHEDULE s{};
        int rounds = 0;
        // The round cap stops a remove that never takes effect from looping forever; one job line
        // was left, so one round.
        while (1 == VEXOScheduleGet("/usr/bin/job", &s) && rounds < 10) {
            ASSERT_EQ(0, fn("/usr/bin/job"));
            ++rounds;
        }
        EXPECT_EQ(1, rounds);
        const std::string left =
            std::string(kHeader) + "#0 2 * * * root /usr/bin/job\n" + kIndented + "7 7 * * * root /usr/bin/other\n";
        EXPECT_EQ(left, ReadFile(kCrontab));
        // Nothing to remove: success, the file as it was apart from its mode.
        chmod(kCrontab, 0600);
        ASSERT_EQ(0, fn("/usr/bin/job"));
        EXPECT_EQ(left, ReadFile(kCrontab));
        struct stat st;
        ASSERT_EQ(0, stat(kCrontab, &st));
        EXPECT_EQ(0644u, st.st_mode & 07777);

        VLIBCErrSet(0);
        EXPECT_EQ(-1, fn(nullptr));
        EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
        EXPECT_EQ(-1, fn("")) << "an empty command would delete the first job";
        EXPECT_EQ(left, ReadFile(kCrontab));
    }
    // The shared update routine also refuses a null command with BAD_ARGUMENT.
    EXPECT_EQ(-1, crontab_update_crontab(nullptr, "x", 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// A stand-in cron daemon: blocks SIGHUP and SIGUSR1, and after the call
// under test is told to finish with SIGUSR1. Pending signals are taken
// lowest number first, so it reports a SIGHUP that arrived before (exit 1)
// or none (exit 0).
pid_t StartFakeCrond() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
    sigset_t old;
    // Blocking in the parent before fork means the child starts with both signals blocked, so a
    // SIGHUP sent before it reaches sigwait stays pending instead of ending it by default action.
    sigprocmask(SIG_BLOCK, &set, &old);
    pid_t pid = fork();
    if (0 == pid) {
        int sig = 0;
        sigwait(&set, &sig);
        _exit(SIGHUP == sig ? 1 : 0);
    }
    // The test process gets its old mask back; only the child keeps the signals blocked.
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

int FinishFakeCrond(pid_t pid) {
    kill(pid, SIGUSR1);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal rather than _exit gives -1, which no case expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Crontab, RereadRequest) {
    struct {
        const char *what;
        std::function<int()> call;
        // The fake daemon's exit status: 1 if the call sent SIGHUP; crontab_update_crontab sends
        // it for reread 1 but not for 2.
        int hup;
    } cases[] = {
        {"Set",
         [] {
             VEXOSCHEDULE r = Record(127, 3, 0, 3, 0, "/usr/bin/job");
             return VEXOScheduleSet(&r, 0);
         },
         1},
        {"Set append",
         [] {
             VEXOSCHEDULE r = Record(127, 3, 0, 3, 0, "/usr/bin/job");
             return VEXOScheduleSet(&r, 1);
         },
         1},
        {"SetNoHup",
         [] {
             VEXOSCHEDULE r = Record(127, 3, 0, 3, 0, "/usr/bin/job");
             return VEXOScheduleSetNoHup(&r, 0);
         },
         0},
        {"Remove", [] { return VEXOScheduleRemove("/usr/bin/job"); }, 1},
        {"RemoveNoHup", [] { return VEXOScheduleRemoveNoHup("/usr/bin/job"); }, 0},
        {"update with reread 1",
         [] { return crontab_update_crontab("/usr/bin/job", "0 1 * * * root /usr/bin/job", 1); }, 1},
        {"update with reread 2",
         [] { return crontab_update_crontab("/usr/bin/job", "0 1 * * * root /usr/bin/job", 2); }, 0},
    };
    for (const auto &c : cases) {
        WriteFile(kCrontab, std::string(kHeader) + "0 1 * * * root /usr/bin/job\n");
        pid_t crond = StartFakeCrond();
        ASSERT_GT(crond, 0);
        // Points the reread request at the fake daemon.
        WriteFile(VEXO_CROND_PID_PATH, std::to_string(crond) + "\n");
        // Each call must succeed whether or not it signals.
        EXPECT_EQ(0, c.call()) << c.what;
        EXPECT_EQ(c.hup, FinishFakeCrond(crond)) << c.what;
    }
    // No daemon behind the pid file, or no pid file: the file is written all the same.
    WriteFile(VEXO_CROND_PID_PATH, "999999\n");
    WriteFile(kCrontab, kHeader);
    VEXOSCHEDULE r = Record(127, 3, 0, 3, 0, "/usr/bin/job");
    EXPECT_EQ(0, VEXOScheduleSet(&r, 0));
    unlink(VEXO_CROND_PID_PATH);
    EXPECT_EQ(0, VEXOScheduleRemove("/usr/bin/other"));
    // Removing a command that has no line leaves the job just written.
    EXPECT_EQ(std::string(kHeader) + "0\t3\t*\t*\t*\troot\t/usr/bin/job\n", ReadFile(kCrontab));
}

// Every write that fails for lack of room (a full file system, a file size
// limit) leaves the crontab byte for byte as it was and no temporary file.
TEST_F(Crontab, WriteFailuresLeaveTheFileUnchanged) {
    std::string content = kHeader;
    // Filler lines push the file past 20000 bytes, several pages more than a rewrite's first page.
    for (int i = 0; content.size() < 20000; ++i)
        content += "0 1 * * * root /usr/bin/filler" + std::to_string(i) + "\n";
    content += "0 1 * * * root /usr/bin/job\n";
    // Whole pages, so that on the full file system not even an append finds
    // room left in the file's last page.
    content += "#" + std::string(4096 - content.size() % 4096 - 2, '-') + "\n";
    ASSERT_EQ(0u, content.size() % 4096);
    struct {
        const char *what;
        std::function<int()> call;
    } edits[] = {
        {"replace",
         [] {
             VEXOSCHEDULE r = Record(127, 3, 0, 3, 0, "/usr/bin/job");
             return VEXOScheduleSet(&r, 0);
         }},
        {"append",
         [] {
             VEXOSCHEDULE r = Record(127, 3, 0, 3, 0, "/usr/bin/job");
             return VEXOScheduleSet(&r, 1);
         }},
        {"add",
         [] {
             VEXOSCHEDULE r = Record(127, 3, 0, 3, 0, "/usr/bin/new");
             return VEXOScheduleSetNoHup(&r, 0);
         }},
        {"remove", [] { return VEXOScheduleRemove("/usr/bin/job"); }},
    };
    for (const auto &e : edits) {
        for (const char *how : {"full", "fsize"}) {
            // The mount and limits are set inside RunInChild's callback, whose return comes back
            // as rc; 77 means the small tmpfs could not be mounted and becomes a skip below.
            int rc = schedtest::RunInChild([&] {
                if (!schedtest::SmallTmpfs("/etc", "64k")) return 77;
                WriteFile(kCrontab, content);
                if (0 == strcmp(how, "full")) {
                    schedtest::FillUp("/etc");
                } else {
                    // Ignored so a write over the file size limit fails with an error instead of
                    // ending the process.
                    signal(SIGXFSZ, SIG_IGN);
                    // The rewrites fail on the first bytes of their new file,
                    // the append beyond the old end.
                    rlim_t limit = std::string("append") == e.what ? content.size() : 4096;
                    struct rlimit rl = {limit, limit};
                    setrlimit(RLIMIT_FSIZE, &rl);
                }
                VLIBCErrSet(0);
                EXPECT_EQ(-1, e.call()) << e.what << " " << how;
                EXPECT_EQ(VLIBC_ERR_WRITE, VLIBCErrGet()) << e.what << " " << how;
                EXPECT_TRUE(content == ReadFile(kCrontab)) << e.what << " " << how;
                std::vector<std::string> want = {"crontab"};
                // Under full, /etc also holds the .filler file FillUp leaves; apart from that only
                // crontab, so no temporary file is left.
                if (0 == strcmp(how, "full")) want.insert(want.begin(), ".filler");
                EXPECT_EQ(want, schedtest::ListDir("/etc")) << e.what << " " << how;
                return 0;
            });
            if (77 == rc) GTEST_SKIP() << "cannot mount a small tmpfs";
            EXPECT_EQ(0, rc) << e.what << " " << how;
        }
    }
}

}  // namespace
