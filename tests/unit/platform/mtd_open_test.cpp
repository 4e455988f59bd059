// Opening an MTD device with and without its geometry, against the flash
// simulator: which step failed must come back with its errno, and a failed
// geometry request must not leave the descriptor open.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "boot_flashsim_util.h"
#include "mtd_open.h"
#include "vexo_mtd.h"

namespace {

// Runs mtd_open_geometry over a table of cases, each on a fresh simulated chip with 64 KiB erase
// blocks and its own fault list; the fault "ioctl:1:EIO" is what makes the MEMGETINFO request fail
// with EIO. A failing case must return the code of the step that failed, leave that step's errno
// and leave the guard's descriptor at -1. A successful one must give a close-on-exec descriptor
// with the requested access mode. The 0xAA fill of the info struct shows whether geometry was
// written: filled in when asked for, untouched when the pointer is null. The erase test needs a
// failed geometry request to stop VEXOMTDErasePartition before any erase reaches the simulator's
// log.
struct OpenCase {
    const char *what;
    std::vector<std::string> faults;
    const char *device;  // under the mount; "nosuch" does not exist
    int flags;
    bool geometry;
    int want;
    int wantErrno;  // for failures
};

TEST(MtdOpenGeometry, ReportsTheStepThatFailedAndHoldsNothingThen) {
    std::string why = boottest::skip_reason();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const OpenCase cases[] = {
        {"geometry, read-only", {}, "mtd1", O_RDONLY, true, MTD_OPEN_OK, 0},
        {"geometry, read-write", {}, "mtd1", O_RDWR, true, MTD_OPEN_OK, 0},
        {"missing node", {}, "nosuch", O_RDONLY, true, MTD_OPEN_FAIL_OPEN, ENOENT},
        {"MEMGETINFO fails", {"ioctl:1:EIO"}, "mtd1", O_RDWR, true, MTD_OPEN_FAIL_INFO, EIO},
        {"no geometry asked: no request", {"ioctl:1:EIO"}, "mtd1", O_RDWR, false, MTD_OPEN_OK, 0},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.what);
        boottest::FlashChip chip;
        ASSERT_TRUE(chip.start({"--erase-size", "0x10000"}, c.faults));
        VLIBCFdGuard fd;
        struct mtd_info_user info;
        memset(&info, 0xAA, sizeof(info));
        // Cleared so the errno checked on failure is the one this call set.
        errno = 0;
        int rc = mtd_open_geometry((chip.mnt + "/" + c.device).c_str(), c.flags, &fd, c.geometry ? &info : nullptr);
        ASSERT_EQ(c.want, rc);
        if (rc != MTD_OPEN_OK) {
            EXPECT_EQ(c.wantErrno, errno);
            EXPECT_EQ(-1, fd.fd);
            continue;
        }
        ASSERT_GE(fd.fd, 0);
        EXPECT_EQ(FD_CLOEXEC, fcntl(fd.fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(c.flags, fcntl(fd.fd, F_GETFL) & O_ACCMODE);
        if (c.geometry) {
            EXPECT_EQ(0x130000u, info.size);
            EXPECT_EQ(0x10000u, info.erasesize);
        } else {
            EXPECT_EQ(0xAAu, info.type) << "geometry written though not asked for";
        }
    }
}

TEST(MtdOpenGeometry, EraseStopsAtAFailedGeometryRequest) {
    std::string why = boottest::skip_reason();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    boottest::FlashChip chip;
    ASSERT_TRUE(chip.start({"--erase-size", "0x10000"}, {"ioctl:1:EIO"}));
    EXPECT_EQ(-1, VEXOMTDErasePartition(chip.dev(1).c_str()));
    for (const std::string &line : chip.log_lines()) {
        EXPECT_EQ(std::string::npos, line.find("erase ")) << "erased without the geometry: " << line;
    }
}

}  // namespace
