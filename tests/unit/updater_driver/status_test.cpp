// Progress file writer, result keys and the update log.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "private_fs.h"
#include "updt_status.h"

namespace {

TEST(StatusFile, RecordsOverwriteFromTheStartWithoutTruncation) {
    REQUIRE_PRIVATE_FS();
    unlink(UPDT_PROGRESS_FILE);
    EXPECT_EQ(UPDTSetProgress('A', 0), 0);  // creates the file
    EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE), "A:0:      ");

    const struct {
        char stage;
        int value;
        const char *file;
    } steps[] = {
        {'P', 100, "P:100:      "},
        {'C', 0, "C:0:        "},  // two blanks left over from the longer record
        {'P', -20, "P:-20:      "},
        {'R', 0, "R:0:        "},  // after a 12-character record
    };
    for (const auto &s : steps) {
        EXPECT_EQ(UPDTSetProgress(s.stage, s.value), 0);
        EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE), s.file) << s.stage << s.value;
    }
}

TEST(StatusFile, LockHeldElsewhereDropsTheRecord) {
    REQUIRE_PRIVATE_FS();
    const char *path = "/tmp/status_lock";
    Spit(path, "X:1:      ");
    // flock conflicts between separate open file descriptions, even in one
    // process, like the UI's reader would hold it.
    int holder = open(path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(UPDTWriteStatusFile(path, "A:5:      ", 0), -2);
    EXPECT_EQ(UPDTWriteStatusFile(path, "A:5:      ", 1), -2);
    EXPECT_EQ(Slurp(path), "X:1:      ");
    flock(holder, LOCK_UN);
    EXPECT_EQ(UPDTWriteStatusFile(path, "A:5:      ", 1), 0);
    EXPECT_EQ(Slurp(path), "A:5:      ");
    close(holder);
    unlink(path);
}

TEST(StatusFile, OpenAndWriteFailures) {
    EXPECT_EQ(UPDTWriteStatusFile("/nonexistent/dir/progress", "A:0:      ", 1), -1);
    EXPECT_EQ(UPDTWriteStatusFile(nullptr, "x", 1), -1);
    EXPECT_EQ(UPDTWriteStatusFile("/tmp/x", nullptr, 1), -1);
    if (access("/dev/full", W_OK) == 0) {
        // A device is not a status file: refused before anything is written.
        EXPECT_EQ(UPDTWriteStatusFile("/dev/full", "A:0:      ", 1), -1);
    }
}

TEST(StatusFile, WriteFailureOnAFullFileSystem) {
    REQUIRE_PRIVATE_FS();
    const char *dir = "/tmp/full";
    const std::string path = std::string(dir) + "/progress";
    mkdir(dir, 0755);
    ASSERT_EQ(mount("tmpfs", dir, "tmpfs", 0, "size=4k"), 0);
    Spit(path, "");
    {
        // Take every block, so the record's first byte finds no room.
        int fd = open((std::string(dir) + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        char block[4096] = {};
        while (write(fd, block, sizeof(block)) > 0) {
        }
        close(fd);
    }
    EXPECT_EQ(UPDTWriteStatusFile(path.c_str(), "A:0:      ", 1), -3);
    EXPECT_EQ(umount(dir), 0);
}

// Whatever sits under the status file's name in the world-writable /tmp,
// the record never lands in another file nor in one another user can
// rewrite: a planted link (symbolic, to a file or to nowhere, or hard),
// another user's file (holding a fake record of its own) or empty directory
// is removed, never followed, and the record goes into a file of ours; a
// directory of ours is left alone and the record is lost; a FIFO of ours
// takes the record without blocking, even with nobody reading.
TEST(StatusFile, PlantedNamesNeverLeadToAnotherFile) {
    REQUIRE_PRIVATE_FS();
    const std::string victim = "/tmp/victim";
    const std::string path = "/tmp/status_planted";
    using Plant = int (*)(const std::string &path, const std::string &victim);
    const struct {
        const char *what;
        Plant plant;
        int want;
        bool ours;  // afterwards a regular file of ours holding just the record
    } cases[] = {
        {"link to a file", [](const std::string &p, const std::string &v) { return symlink(v.c_str(), p.c_str()); }, 0,
         true},
        {"dangling link", [](const std::string &p, const std::string &) { return symlink("/tmp/nowhere", p.c_str()); },
         0, true},
        {"hard link", [](const std::string &p, const std::string &v) { return link(v.c_str(), p.c_str()); }, 0, true},
        {"another user's file",
         [](const std::string &p, const std::string &) {
             Spit(p, "R:0:                ");
             return chown(p.c_str(), 1000, 1000);
         },
         0, true},
        {"another user's directory",
         [](const std::string &p, const std::string &) {
             return mkdir(p.c_str(), 0777) != 0 ? -1 : chown(p.c_str(), 1000, 1000);
         },
         0, true},
        {"our directory", [](const std::string &p, const std::string &) { return mkdir(p.c_str(), 0755); }, -1, false},
        {"our FIFO", [](const std::string &p, const std::string &) { return mkfifo(p.c_str(), 0644); }, 0, false},
    };
    for (const auto &c : cases) {
        Spit(victim, "precious contents");
        ASSERT_EQ(c.plant(path, victim), 0) << c.what;
        EXPECT_EQ(UPDTWriteStatusFile(path.c_str(), "A:0:      ", 1), c.want) << c.what;
        EXPECT_EQ(Slurp(victim), "precious contents") << c.what;
        EXPECT_NE(access("/tmp/nowhere", F_OK), 0) << c.what;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.what;
        if (c.ours) {
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid()) << c.what;
            EXPECT_EQ(st.st_mode & 07777, 0644u) << c.what;
            EXPECT_EQ(Slurp(path), "A:0:      ") << c.what;
        }
        if (S_ISDIR(st.st_mode)) {
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    unlink(victim.c_str());
}

TEST(ResultKey, TableCoversZeroToFifty) {
    const std::pair<const char *, std::vector<int>> keys[] = {
        {"upgrade_success", {0}},
        {"error_dirop", {1, 2, 3}},
        {"error_bootmediaop", {4, 5, 18, 19}},
        {"error_read_ver", {6}},
        {"error_read_patch_ver", {7}},
        {"error_read_mod", {8}},
        {"error_read_patch_mod", {9}},
        {"error_version", {10}},
        {"error_model", {11}},
        {"error_company", {12}},
        {"error_patch", {13, 26, 33}},
        {"error_bkp_bootmedia", {15}},
        {"error_bootmedia_space", {16}},
        {"error_memory", {23}},
        {"error_reboot", {24}},
        {"error_ha_remote", {25}},
        {"error_mkfs", {32, 34, 35}},
        {"error_apply_lock", {41}},
        {"error_download", {46}},
        {"error_upgrade_local_volume_abnormal", {48}},
        {"error_ha_is_not_healthy", {49}},
        {"error_update_unknown", {14, 17, 20, 21, 22, 27, 28, 29, 30, 31, 36, 37, 38, 39, 40, 42, 43, 44, 45, 47, 50}},
    };
    int seen[UPDT_RESULT_KEY_COUNT] = {};
    for (const auto &k : keys) {
        for (int code : k.second) {
            ASSERT_NE(UPDTResultKey(code), nullptr) << code;
            EXPECT_STREQ(UPDTResultKey(code), k.first) << code;
            ++seen[code];
        }
    }
    for (int code = 0; code < (int)UPDT_RESULT_KEY_COUNT; ++code) {
        EXPECT_EQ(seen[code], 1) << "code " << code << " listed " << seen[code] << " times";
    }
    EXPECT_EQ(UPDTResultKey(-1), nullptr);
    EXPECT_EQ(UPDTResultKey(51), nullptr);
}

TEST(UpdateLog, AppendsTimeStampedLinesAndTrimsPastTenThousandBytes) {
    REQUIRE_PRIVATE_FS();
    unlink(UPDT_LOG_FILE);
    UPDTLog("Start of the update...");
    UPDTLog(nullptr);
    UPDTLog("Failed to accomplish the update! (errno = 20)");
    std::string log = Slurp(UPDT_LOG_FILE);
    std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t)");
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tStart of the update\.\.\.\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tFailed to accomplish the update! \(errno = 20\)\n$)")))
        << log;

    Spit(UPDT_LOG_FILE, std::string(10000, 'x'));
    UPDTLogTrim();
    EXPECT_EQ(Slurp(UPDT_LOG_FILE).size(), 10000u);
    Spit(UPDT_LOG_FILE, std::string(10001, 'x'));
    UPDTLogTrim();
    EXPECT_EQ(Slurp(UPDT_LOG_FILE).size(), 0u);
    unlink(UPDT_LOG_FILE);
    UPDTLogTrim();  // missing: nothing happens
    EXPECT_NE(access(UPDT_LOG_FILE, F_OK), 0);
}

}  // namespace
