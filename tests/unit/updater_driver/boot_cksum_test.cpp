// The disk boot partition's checksum list: the sample, the verification of a
// directory and the replacement of one line. The verification runs the
// appliance's "/usr/bin/cksum -o 3"; tests run it in a child with its own
// mount namespace where the project's cksum tool is bound over that path and
// /tmp is a fresh tmpfs.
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

#include "updt_patch.h"
#include "vexo_cksum_sample.h"

namespace {

std::string cksum_tool() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        return "";
    }
    self[n] = '\0';
    std::string s(self);
    s = s.substr(0, s.rfind('/'));
    s = s.substr(0, s.rfind('/'));
    std::string p = s + "/tools/cksum/cksum";
    return access(p.c_str(), X_OK) == 0 ? p : "";
}

// Whether this process can start the tool at all: a test program run under
// qemu-user cannot execute another foreign binary unless binfmt_misc is set up.
bool tool_runs(const std::string &tool) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        const char *argv[] = {tool.c_str(), "-o", "3", "/dev/null", nullptr};
        execv(tool.c_str(), const_cast<char *const *>(argv));
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) {
        return false;
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Child with private mounts: /tmp a tmpfs, /usr/bin/cksum the project's tool.
// Returns the body's result (0: all checks held).
int in_appliance_tools(const std::function<int()> &body) {
    std::string tool = cksum_tool();
    pid_t pid = fork();
    if (pid == 0) {
        // The tool is bound before /tmp is covered: the build tree may live under /tmp.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(tool.c_str(), "/usr/bin/cksum", nullptr, MS_BIND, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m") != 0) {
            fprintf(stderr, "private mounts: %s\n", strerror(errno));
            _exit(250);
        }
        int rc = body();
        fflush(stderr);
        _exit(rc == 0 ? 0 : (rc % 249) + 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1000;
}

#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) {                                                              \
            fprintf(stderr, "%s:%d check failed: %s\n", __FILE__, __LINE__, #cond); \
            return __LINE__;                                                        \
        }                                                                           \
    } while (0)

uint32_t crc32_iso(const std::string &data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

bool put(const std::string &path, const std::string &data) {
    FILE *fp = fopen(path.c_str(), "we");
    if (fp == nullptr) {
        return false;
    }
    bool ok = fwrite(data.data(), 1, data.size(), fp) == data.size();
    return fclose(fp) == 0 && ok;
}

std::string get(const std::string &path) {
    std::string s;
    FILE *fp = fopen(path.c_str(), "re");
    if (fp == nullptr) {
        return s;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
        s.append(buf, n);
    }
    fclose(fp);
    return s;
}

std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = (char)((i * 31 + seed * 7 + 3) & 0xFF);
    }
    return s;
}

int sum4(const std::string &d, size_t off, size_t n) {
    int s = 0;
    for (size_t i = off; i < off + n; ++i) {
        s += (unsigned char)d[i];
    }
    return s;
}

std::string record(const std::string &crc, long long size, const std::string &name, long long pos, long long sum) {
    char buf[512];
    snprintf(buf, sizeof(buf), "%s %lld %s %lld %lld\n", crc.c_str(), size, name.c_str(), pos, sum);
    return buf;
}

TEST(CksumSample, OffsetsSumsAndFixedKinds) {
    char tmpl[] = "/tmp/boot-cks-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string dir = tmpl;
    const std::string ten = bytes(10, 1), two = bytes(2, 2), three = bytes(3, 3);
    ASSERT_TRUE(put(dir + "/ten", ten));
    ASSERT_TRUE(put(dir + "/two", two));
    ASSERT_TRUE(put(dir + "/three", three));
    ASSERT_TRUE(put(dir + "/empty", ""));
    ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink("ten", (dir + "/link").c_str()));
    struct Case {
        const char *name;
        int64_t position;
        int rc;
        int64_t sum, size;
    } cases[] = {
        {"two", 2, 0, sum4(two, 0, 2), 2},      // both bytes at offset 0
        {"ten", 12, 0, sum4(ten, 2, 4), 10},    // offset 2
        {"ten", 19, 0, sum4(ten, 5, 4), 10},    // offset 9 runs past the end: 4 back
        {"ten", 16, 0, sum4(ten, 6, 4), 10},    // offset 6 fits exactly
        {"three", 6, 0, sum4(three, 0, 3), 3},  // offset 3 on 3 bytes: from 0
        {"ten", 9, 0x3200, 0, 10},              // before the start
        {"ten", 110, 0x0A00, 0, 10},            // far past the end: short read
        {"link", 4, 0, 1, 3},                   // link: the offset itself
        {"empty", 0, 0, VEXO_CKSUM_SAMPLE_EMPTY, 0},
        {"fifo", 0, 0, VEXO_CKSUM_SAMPLE_FIFO, 0},
        {"missing", 0, 0x2700, 0, 0},
    };
    for (const auto &c : cases) {
        int64_t pos = c.position, sum = -1, size = -1;
        int rc = VEXOCksumSample((dir + "/" + c.name).c_str(), &pos, &sum, &size);
        EXPECT_EQ(rc, c.rc) << c.name << " " << c.position;
        if (rc == 0) {
            EXPECT_EQ(sum, c.sum) << c.name << " " << c.position;
            EXPECT_EQ(size, c.size) << c.name;
        }
    }
    // A negative position picks an offset within the file and reports it.
    for (int i = 0; i < 20; ++i) {
        int64_t pos = -1, sum = -1, size = -1;
        ASSERT_EQ(0, VEXOCksumSample((dir + "/ten").c_str(), &pos, &sum, &size));
        ASSERT_GE(pos, 10);
        ASSERT_LT(pos, 20);
        int64_t again = pos, sum2 = -1, size2 = -1;
        ASSERT_EQ(0, VEXOCksumSample((dir + "/ten").c_str(), &again, &sum2, &size2));
        EXPECT_EQ(sum, sum2);
    }
    int64_t pos = 0, sum = 0, size = 0;
    EXPECT_EQ(0, VEXOCksumSample("/dev/null", &pos, &sum, &size));
    EXPECT_EQ(sum, VEXO_CKSUM_SAMPLE_CHRDEV);
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(0, system(rm.c_str()));
}

TEST(CksumVerify, DirectoryAgainstItsChecksumList) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "private mounts for /tmp and /usr/bin/cksum need root";
    }
    if (cksum_tool().empty()) {
        GTEST_SKIP() << "the project's cksum tool is not built";
    }
    if (!tool_runs(cksum_tool())) {
        GTEST_SKIP() << "the cksum tool cannot be executed here (user-mode emulator without binfmt_misc?)";
    }
    EXPECT_EQ(VEXOCksumVerify(nullptr), 0x3100);
    EXPECT_EQ(VEXOCksumVerify(""), 0x3100);
    int rc = in_appliance_tools([]() -> int {
        const std::string dir = "/tmp/boot";
        CHECK(mkdir(dir.c_str(), 0755) == 0);
        const std::string a = bytes(1000, 4), b = bytes(2, 5);
        // A name that a shell would run: it must only ever be a file name.
        const std::string odd = "q;echo>pwned;$(touch_x)";
        CHECK(put(dir + "/a", a));
        CHECK(put(dir + "/b", b));
        CHECK(put(dir + "/e", ""));
        CHECK(put(dir + "/" + odd, a));
        CHECK(mkfifo((dir + "/fifo").c_str(), 0600) == 0);
        CHECK(symlink("a", (dir + "/link").c_str()) == 0);
        const std::string ra = record(std::to_string(crc32_iso(a)), 1000, "a", 1010, sum4(a, 10, 4));
        const std::string rb = record(std::to_string(crc32_iso(b)), 2, "b", 2, sum4(b, 0, 2));
        const std::string re = record("0", 0, "e", 0, VEXO_CKSUM_SAMPLE_EMPTY);
        const std::string rf = record("0", 0, "fifo", 0, VEXO_CKSUM_SAMPLE_FIFO);
        const std::string rl = record("0", 1, "link", 1, 0);
        const std::string ro = record(std::to_string(crc32_iso(a)), 1000, odd, 1500, sum4(a, 500, 4));
        const std::string all = ra + rb + re + rf + rl + ro;
        const std::string trailer = "#Vexocksum 2003 2513 " +
                                    std::to_string(sum4(a, 10, 4) + sum4(b, 0, 2) + VEXO_CKSUM_SAMPLE_EMPTY +
                                                   VEXO_CKSUM_SAMPLE_FIFO + sum4(a, 500, 4)) +
                                    "\n";
        struct Case {
            std::string text;
            int rc;
        } cases[] = {
            {all, 0},
            {all + trailer, 0},
            {all + "#  Vexocksum 2003 2513 " + trailer.substr(21), 0},  // blanks after '#'
            {all + trailer + "garbage that is never read\n", 0},
            {trailer + all, 0x3800},                     // trailer first
            {all + "#Vexocksum 2003 2514 0\n", 0x3800},  // totals differ
            {ra + "# a comment\n" + rb, 0x3800},
            {ra + "\n" + rb, 0x3800},
            {record("12345", 1000, "a", 1010, sum4(a, 10, 4)), 0x3800},                           // CRC
            {record(std::to_string(crc32_iso(a)), 999, "a", 1010, sum4(a, 10, 4)), 0x3800},       // size
            {record(std::to_string(crc32_iso(a)), 1000, "a", 1010, sum4(a, 10, 4) + 1), 0x3800},  // sample
            {record(std::to_string(crc32_iso(a)), 1000, "a", 999, 0), 0x3200},
            {record("1", 1, "nosuch", 1, 1), 0x2700},
            {ra + "1 2 a\n", 0x3800},  // missing fields
            {"", 0x3800},              // nothing verified
            // A name that leaves the directory checks something else, even
            // when what it names would match.
            {record(std::to_string(crc32_iso(a)), 1000, "../boot/a", 1010, sum4(a, 10, 4)), 0x3800},
            {record(std::to_string(crc32_iso(a)), 1000, "./a", 1010, sum4(a, 10, 4)), 0x3800},
            {record(std::to_string(crc32_iso(a)), 1000, "/tmp/boot/a", 1010, sum4(a, 10, 4)), 0x3800},
            // Totals that leave 64 bits cannot be right (a link's sample is
            // its position, so any position matches).
            {record("0", 1, "link", 9223372036854775000LL, 9223372036854774999LL) +
                 record("0", 1, "link", 9223372036854775000LL, 9223372036854774999LL),
             0x3800},
        };
        int i = 0;
        for (const auto &c : cases) {
            CHECK(put(dir + "/checksum.vexo", c.text));
            int got = VEXOCksumVerify(dir.c_str());
            if (got != c.rc) {
                fprintf(stderr, "case %d: got 0x%04X want 0x%04X\n", i, got, c.rc);
                return 100 + i;
            }
            ++i;
        }
        struct stat st;
        CHECK(stat("pwned", &st) != 0 && stat((dir + "/pwned").c_str(), &st) != 0);
        // A symlink planted at the scratch name is not followed.
        CHECK(put("/tmp/victim", "keep me"));
        unlink("/tmp/cksum.tmp");
        CHECK(symlink("/tmp/victim", "/tmp/cksum.tmp") == 0);
        CHECK(put(dir + "/checksum.vexo", all));
        CHECK(VEXOCksumVerify(dir.c_str()) == 0);
        CHECK(get("/tmp/victim") == "keep me");
        // No list at all.
        CHECK(unlink((dir + "/checksum.vexo").c_str()) == 0);
        CHECK(VEXOCksumVerify(dir.c_str()) == 0x0900);
        return 0;
    });
    EXPECT_EQ(0, rc);
}

TEST(ChecksumLineNames, TheNameFieldOfAFiveFieldRecordWhole) {
    struct Case {
        const char *line;
        const char *name;
        int want;
    };
    const Case cases[] = {
        {"111 5 zImage 6 10\n", "zImage", 1},
        {"111 5 zImage 6 10", "zImage", 1},              // last line without a newline
        {"  111\t5 \t zImage\t6 10 \r\n", "zImage", 1},  // blanks and tabs, CRLF
        {"111 5 zImage.old 6 10\n", "zImage", 0},        // another file whose name begins alike
        {"111 5 old.zImage 6 10\n", "zImage", 0},
        {"111 5 ZIMAGE 6 10\n", "zImage", 0},  // names are compared exactly
        {"111 5 zImage 6 10\n", "zImag", 0},
        {"111 5 rd.bin 6 10 zImage\n", "zImage", 0},  // the name as a trailing word
        {"111 5 zImage 6 10 extra\n", "zImage", 0},   // a sixth word: not a record
        {"111 5 zImage 6\n", "zImage", 0},            // a field missing
        {"zImage 5 zImage 6 10\n", "zImage", 1},      // only the third field counts
        {"#Vexocksum 1 2 3 zImage\n", "zImage", 0},   // the trailer
        {"#1 5 zImage 6 10\n", "zImage", 0},          // a comment line
        {"\n", "zImage", 0},
        {"", "zImage", 0},
        {"1234567890123456 5 zImage 6 10\n", "zImage", 0},  // a field wider than the verifier reads
        {"111 5 zImage 6 10\n", "", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, UPDTChecksumLineNames(c.line, c.name)) << "[" << c.line << "] [" << c.name << "]";
    }
    EXPECT_EQ(0, UPDTChecksumLineNames(nullptr, "zImage"));
    EXPECT_EQ(0, UPDTChecksumLineNames("111 5 zImage 6 10\n", nullptr));
    // A name of the longest width matches; one character more is not a record.
    const std::string n255(255, 'n');
    EXPECT_EQ(1, UPDTChecksumLineNames(("1 2 " + n255 + " 3 4").c_str(), n255.c_str()));
    EXPECT_EQ(0, UPDTChecksumLineNames(("1 2 " + n255 + "n 3 4").c_str(), (n255 + "n").c_str()));
}

TEST(ReplaceChecksumLine, ReplacedLineMovesToTheEnd) {
    char tmpl[] = "/tmp/boot-rcl-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string dir = tmpl;
    const std::string pkg = dir + "/checksum.vexo", inst = dir + "/installed";
    ASSERT_TRUE(put(pkg, "111 5 zImage 6 10\n222 7 rd.bin 8 20\n#Vexocksum 12 14 30\n"));
    ASSERT_TRUE(put(inst, "1 5 zImage 6 9\n2 7 rd.bin 8 9\n3 9 vendor 9 9\n"));
    ASSERT_EQ(0, UPDTReplaceChecksumLine(pkg.c_str(), inst.c_str(), "zImage"));
    EXPECT_EQ(get(inst), "2 7 rd.bin 8 9\n3 9 vendor 9 9\n111 5 zImage 6 10\n");
    // A pattern the package does not have: nothing changes.
    EXPECT_EQ(-1, UPDTReplaceChecksumLine(pkg.c_str(), inst.c_str(), "vendor"));
    EXPECT_EQ(get(inst), "2 7 rd.bin 8 9\n3 9 vendor 9 9\n111 5 zImage 6 10\n");
    // The name is matched whole and case-sensitively, as the record's name field.
    EXPECT_EQ(-1, UPDTReplaceChecksumLine(pkg.c_str(), inst.c_str(), "ZIMAGE"));
    EXPECT_EQ(-1, UPDTReplaceChecksumLine(pkg.c_str(), inst.c_str(), "Image"));
    EXPECT_EQ(get(inst), "2 7 rd.bin 8 9\n3 9 vendor 9 9\n111 5 zImage 6 10\n");
    // Records of other files are neither taken nor dropped, whatever their
    // names share: only the kernel's own record is replaced.
    ASSERT_TRUE(put(pkg, "9 9 zImage.old 9 9\n#Vexocksum 1 2 3 zImage\n111 5 zImage 6 11\n"));
    ASSERT_TRUE(put(inst, "1 5 zImage 6 9\n4 4 zImage.old 4 4\n5 5 rd.bin 5 5 zImage\n"));
    ASSERT_EQ(0, UPDTReplaceChecksumLine(pkg.c_str(), inst.c_str(), "zImage"));
    EXPECT_EQ(get(inst), "4 4 zImage.old 4 4\n5 5 rd.bin 5 5 zImage\n111 5 zImage 6 11\n");
    // A FIFO as the package's list is refused at once, not waited on.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(-1, UPDTReplaceChecksumLine(fifo.c_str(), inst.c_str(), "zImage"));
    EXPECT_EQ(-1, UPDTReplaceChecksumLine(pkg.c_str(), (dir + "/nosuch").c_str(), "zImage"));
    EXPECT_EQ(-1, UPDTReplaceChecksumLine((dir + "/nosuch").c_str(), inst.c_str(), "zImage"));
    EXPECT_EQ(-1, UPDTReplaceChecksumLine(nullptr, inst.c_str(), "zImage"));
    EXPECT_EQ(-1, UPDTReplaceChecksumLine(pkg.c_str(), nullptr, "zImage"));
    EXPECT_EQ(-1, UPDTReplaceChecksumLine(pkg.c_str(), inst.c_str(), nullptr));
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(0, system(rm.c_str()));
}

}  // namespace
