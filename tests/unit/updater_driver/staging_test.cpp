// The staging's decision whether the package has a root archive at all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "private_fs.h"
#include "updt_driver.h"
#include "updt_staging.h"
#include "updt_version.h"

namespace {

void SetRunState(const std::string &updateDir, const std::string &volume)
{
    snprintf(gszUpdateDir, sizeof(gszUpdateDir), "%s", updateDir.c_str());
    snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", volume.c_str());
}

// Only a package directory that plainly has no "hda1.tgz" skips the root
// archive; when its presence cannot be told, the staging fails and leaves no
// staged root archive behind, rather than reporting an update without a root
// file system as a success.
TEST(Staging, OnlyAnAbsentRootArchiveIsSkipped)
{
    REQUIRE_PRIVATE_FS();
    const std::string base = "/tmp/staging";
    const std::string volume = base + "/vol";
    mkdir(base.c_str(), 0755);
    mkdir(volume.c_str(), 0755);
    mkdir((base + "/empty").c_str(), 0755);
    ASSERT_EQ(symlink("loop", (base + "/loop").c_str()), 0);  // resolves to itself: ELOOP
    Spit(base + "/file", "not a directory");                  // a path through it: ENOTDIR

    const struct {
        const char *updateDir;
        int want;
    } cases[] = {
        {"/tmp/staging/empty", 0},
        {"/tmp/staging/loop", -1},
        {"/tmp/staging/file", -1},
    };
    for (const auto &c : cases) {
        // Left by an earlier run; a failed hand-over removes it.
        Spit(volume + "/VexoUpgrade.tar.gz", "old");
        SetRunState(c.updateDir, volume);
        PATCH_VERSION_INFO patch;
        memset(&patch, 0, sizeof(patch));
        EXPECT_EQ(UPDTStageArchives(&patch, 0), c.want) << c.updateDir;
        EXPECT_EQ(access((volume + "/VexoUpgrade.tar.gz").c_str(), F_OK) == 0, c.want == 0) << c.updateDir;
        EXPECT_NE(access((volume + "/VexoUpgrade.tar").c_str(), F_OK), 0) << c.updateDir;
    }
}

}  // namespace
