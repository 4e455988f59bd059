// Kinds, numbers and labels of disk paths.
#include <gtest/gtest.h>

#include <string>

#include "vexo_disk.h"

namespace {

// Each row gives a path with the kind, number and label expected back; number starts at -7 and
// label at "stale", so the unknown rows expect the preset number back while the label is always
// emptied.
TEST(DiskPathParse, KindNumberAndLabel)
{
    struct Case {
        const char *path;
        VEXO_DISK_KIND kind;
        int32_t number;
        const char *label;
    };
    const Case cases[] = {
        {"/dev/sda", VEXO_DISK_INTERNAL, 1, ""},
        {"sdd", VEXO_DISK_INTERNAL, 4, ""},
        {"/dev/sdz", VEXO_DISK_INTERNAL, 26, ""},
        {"/dev/sda1", VEXO_DISK_UNKNOWN, -7, ""},
        {"/dev/sdA", VEXO_DISK_UNKNOWN, -7, ""},
        {"/dev/eu1d3", VEXO_DISK_EXPANSION, 3, "Expansion Unit 1"},
        {"/dev/eu9d12", VEXO_DISK_EXPANSION, 12, "Expansion Unit 9"},
        {"/dev/eu0d1", VEXO_DISK_UNKNOWN, -7, ""},
        {"/dev/eu2d0", VEXO_DISK_UNKNOWN, -7, ""},
        {"/dev/eu2d100", VEXO_DISK_UNKNOWN, -7, ""},
        {"/dev/sata", VEXO_DISK_ESATA, 1, ""},
        {"/dev/sata2", VEXO_DISK_ESATA, 2, ""},
        {"/dev/sata02", VEXO_DISK_UNKNOWN, -7, ""},
        {"/dev/usb1", VEXO_DISK_USB, 1, ""},
        {"/dev/usb", VEXO_DISK_UNKNOWN, -7, ""},
        {"", VEXO_DISK_UNKNOWN, -7, ""},
        {"/dev/md0", VEXO_DISK_UNKNOWN, -7, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int32_t number = -7;
        char label[32] = "stale";
        EXPECT_EQ(c.kind, VEXODiskPathParse(c.path, &number, label, sizeof label));
        EXPECT_EQ(c.number, number);
        EXPECT_STREQ(c.label, label);
    }
    // A null path with null outputs gives unknown instead of failing.
    EXPECT_EQ(VEXO_DISK_UNKNOWN, VEXODiskPathParse(nullptr, nullptr, nullptr, 0));
    // Number and label outputs may be null when only the kind is wanted.
    EXPECT_EQ(VEXO_DISK_INTERNAL, VEXODiskPathParse("/dev/sdb", nullptr, nullptr, 0));
    char small[8];
    // "Expansion Unit 1" needs 17 bytes with its NUL, more than the 8 given, so the path is
    // reported as unknown and the label left empty instead of cut.
    EXPECT_EQ(VEXO_DISK_UNKNOWN, VEXODiskPathParse("/dev/eu1d1", nullptr, small, sizeof small));
    EXPECT_STREQ("", small);
}

}  // namespace
