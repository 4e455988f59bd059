// The staging's decision whether the package has a root archive at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "private_fs.h"
#include "updt_driver.h"
#include "updt_staging.h"
#include "updt_version.h"

namespace {

void SetRunState(const std::string &updateDir, const std::string &volume) {
    snprintf(gszUpdateDir, sizeof(gszUpdateDir), "%s", updateDir.c_str());
    snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", volume.c_str());
}

// The root archive is taken from the working directory (the package
// directory entered at the start), whatever the package directory's name
// points to by now. Only a package that plainly has no "hda1.tgz" skips it;
// one that is no plain file of one name (a link, a FIFO, a second name of
// another file) fails the hand-over, which leaves no staged root archive
// behind. A root archive staged by an earlier run never stays beside the
// new one.
TEST(Staging, RootArchiveFromTheWorkingDirectoryOnly) {
    REQUIRE_PRIVATE_FS();
    const std::string base = "/tmp/staging";
    const std::string volume = base + "/vol";
    const std::string pkg = base + "/pkg";
    const std::string decoy = base + "/decoy";
    using Plant = int (*)(const std::string &archive);
    const struct {
        const char *what;
        Plant plant;  // makes pkg/hda1.tgz
        int want;
        const char *staged;  // content of VexoUpgrade.tar.gz afterwards, null: none
    } cases[] = {
        {"no archive", [](const std::string &) { return 0; }, 0, "old"},
        {"plain archive",
         [](const std::string &a) {
             Spit(a, "new");
             return 0;
         },
         0, "new"},
        {"link", [](const std::string &a) { return symlink("/tmp/staging/decoy/hda1.tgz", a.c_str()); }, -1, nullptr},
        {"FIFO", [](const std::string &a) { return mkfifo(a.c_str(), 0644); }, -1, nullptr},
        {"second name", [](const std::string &a) { return link("/tmp/staging/decoy/hda1.tgz", a.c_str()); }, -1,
         nullptr},
    };
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
    for (const auto &c : cases) {
        for (const std::string &d : {base, volume, pkg, decoy}) {
            mkdir(d.c_str(), 0755);
        }
        Spit(decoy + "/hda1.tgz", "decoy");
        // Left by an earlier run, unpacked: never beside the new one.
        Spit(volume + "/VexoUpgrade.tar", "stale");
        Spit(volume + "/VexoUpgrade.tar.gz", "old");
        ASSERT_EQ(c.plant(pkg + "/hda1.tgz"), 0) << c.what;
        ASSERT_EQ(chdir(pkg.c_str()), 0);
        SetRunState(decoy, volume);  // the name points elsewhere by now
        PATCH_VERSION_INFO patch;
        memset(&patch, 0, sizeof(patch));
        EXPECT_EQ(UPDTStageArchives(&patch, 0), c.want) << c.what;
        ASSERT_EQ(chdir(szCwd), 0);
        if (c.staged != nullptr) {
            EXPECT_EQ(Slurp(volume + "/VexoUpgrade.tar.gz"), c.staged) << c.what;
        } else {
            EXPECT_NE(access((volume + "/VexoUpgrade.tar.gz").c_str(), F_OK), 0) << c.what;
        }
        EXPECT_EQ(access((volume + "/VexoUpgrade.tar").c_str(), F_OK) == 0, strcmp(c.what, "no archive") == 0)
            << c.what;
        EXPECT_EQ(Slurp(decoy + "/hda1.tgz"), "decoy") << c.what;
        ASSERT_EQ(system(("rm -rf " + base).c_str()), 0);
    }
}

}  // namespace
