// The manifest reader: what a package can write into manifest.vexo is
// input, so everything but the one documented form is refused.
#include <gtest/gtest.h>

#include <string>

#include "updt_verify.h"

namespace {

// 64 lower-case hex digits, the one hash form accepted. 63 digits or upper case are refused below.
const std::string kHash(64, 'a');
// The format line and the version record, which holds the unique name and major.minor.phase.build.
const std::string kHead = "vexo-manifest 1\nversion vexo_88f6281_vs210 4.2.0.3211\n";

struct Case {
    const char *what;
    std::string text;
    // A substring that must appear in the reason text when the manifest is refused.
    const char *reason;  // null: accepted
};

// Records must be in strictly increasing byte order of name. "RedBoot Config" < "VERSION" <
// "packages" < "packages/x.spk" < "updater" passes because upper-case letters sort before
// lower-case ones, while "zImage" followed by "rd.bin" is refused. A name may sit one level below
// a listed dir record and no deeper.
TEST(Manifest, TableOfForms) {
    const Case cases[] = {
        {"head only", kHead, nullptr},
        {"files, a directory and a name with a space",
         kHead + "file 3 " + kHash + " RedBoot Config\nfile 0 " + kHash + " VERSION\ndir packages\nfile 9 " + kHash +
             " packages/x.spk\nfile 12 " + kHash + " updater\n",
         nullptr},
        {"CRLF line ends", "vexo-manifest 1\r\nversion m 4.2.0.3211\r\n", "not a manifest of format 1"},
        {"last line without newline", kHead + "file 3 " + kHash + " zImage", "without a newline"},
        {"other format", "vexo-manifest 2\nversion m 4.2.0.3211\n", "not a manifest of format 1"},
        {"no version line", "vexo-manifest 1\n", "without its version record"},
        {"version with three fields", "vexo-manifest 1\nversion m 4.2.0\n", "bad version record"},
        {"version with a sign", "vexo-manifest 1\nversion m 4.-2.0.1\n", "bad version record"},
        {"version with extra word", "vexo-manifest 1\nversion m 4.2.0.1 x\n", "no version record"},
        {"name listed twice", kHead + "file 3 " + kHash + " zImage\nfile 3 " + kHash + " zImage\n",
         "out of order or listed twice"},
        {"names out of order", kHead + "file 3 " + kHash + " zImage\nfile 3 " + kHash + " rd.bin\n",
         "out of order or listed twice"},
        {"parent name", kHead + "file 3 " + kHash + " ..\n", "bad name"},
        {"empty name", kHead + "file 3 " + kHash + " \n", "bad name"},
        {"path into an unlisted directory", kHead + "file 3 " + kHash + " etc/passwd\n", "bad name"},
        {"directory under a file", kHead + "file 3 " + kHash + " a\nfile 3 " + kHash + " a/b\n", "bad name"},
        {"two levels", kHead + "dir p\nfile 3 " + kHash + " p/q/r\n", "bad name"},
        {"dot-dot under a directory", kHead + "dir p\nfile 3 " + kHash + " p/..\n", "bad name"},
        {"directory inside a directory", kHead + "dir p\ndir p/q\n", "bad name"},
        {"control character", kHead + "file 3 " + kHash + " a\tb\n", "bad name"},
        {"the manifest listed", kHead + "file 3 " + kHash + " manifest.vexo\n", "bad name"},
        {"upper-case hash", kHead + "file 3 " + std::string(64, 'A') + " zImage\n", "bad SHA-256"},
        {"short hash", kHead + "file 3 " + std::string(63, 'a') + " zImage\n", "bad file record"},
        {"size with leading zero", kHead + "file 03 " + kHash + " zImage\n", "bad file record"},
        {"size too long", kHead + "file 12345678901234567890 " + kHash + " zImage\n", "bad file record"},
        {"negative size", kHead + "file -3 " + kHash + " zImage\n", "bad file record"},
        {"unknown record", kHead + "link 3 zImage\n", "unknown record"},
    };
    // Each text is parsed on its own, into its own manifest. For accepted cases the reason is
    // printed if parsing fails.
    for (const Case &c : cases) {
        UPDT_MANIFEST m;
        std::string reason;
        int rc = UPDTParseManifest(c.text.data(), c.text.size(), &m, &reason);
        if (c.reason == nullptr) {
            EXPECT_EQ(rc, 0) << c.what << ": " << reason;
        } else {
            EXPECT_EQ(rc, -1) << c.what;
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        }
    }
}

// The hash "00...ff" decodes to 32 bytes whose first byte is 0x00 and last is 0xff. Look-up needs
// the full path, so "x.spk" alone is not found.
TEST(Manifest, FieldsAndLookUp) {
    std::string text =
        kHead + "dir packages\nfile 9 " + std::string(62, '0') + "ff packages/x.spk\nfile 12 " + kHash + " updater\n";
    UPDT_MANIFEST m;
    std::string reason;
    ASSERT_EQ(UPDTParseManifest(text.data(), text.size(), &m, &reason), 0) << reason;
    EXPECT_EQ(m.unique, "vexo_88f6281_vs210");
    // The four version fields are folded into one number, 4 * 1000000 + 2 * 10000 + 0 * 1000 +
    // 3211 = 4023211, so all four are checked in a single comparison.
    EXPECT_EQ(m.major * 1000000 + m.minor * 10000 + m.phase * 1000 + m.build, 4 * 1000000 + 2 * 10000 + 3211);
    const UPDT_MANIFEST_ENTRY *e = UPDTManifestFind(m, "packages/x.spk");
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->isDir);
    EXPECT_EQ(e->size, 9U);
    EXPECT_EQ(e->sha256[31], 0xff);
    EXPECT_EQ(e->sha256[0], 0x00);
    ASSERT_NE(UPDTManifestFind(m, "packages"), nullptr);
    EXPECT_TRUE(UPDTManifestFind(m, "packages")->isDir);
    EXPECT_EQ(UPDTManifestFind(m, "x.spk"), nullptr);
    EXPECT_EQ(UPDTManifestFind(m, "zImage"), nullptr);
}

TEST(Manifest, BoundedSizeAndEntries) {
    // The head plus UPDT_MANIFEST_MAX filler bytes is larger than the bound.
    std::string big = kHead + std::string(UPDT_MANIFEST_MAX, '#');
    UPDT_MANIFEST m;
    std::string reason;
    EXPECT_EQ(UPDTParseManifest(big.data(), big.size(), &m, &reason), -1);
    EXPECT_NE(reason.find("too large"), std::string::npos) << reason;

    // There are UPDT_MANIFEST_ENTRIES_MAX + 1 records. Zero-padded names such as f00000 keep byte
    // order equal to numeric order, so the ordering check passes, and the ASSERT_LE keeps the size
    // bound from being what trips.
    std::string many = kHead;
    for (uint32_t i = 0; i <= UPDT_MANIFEST_ENTRIES_MAX; i++) {
        char name[16];
        snprintf(name, sizeof(name), "f%05u", i);
        many += "file 1 " + kHash + " " + name + "\n";
    }
    ASSERT_LE(many.size(), UPDT_MANIFEST_MAX);
    EXPECT_EQ(UPDTParseManifest(many.data(), many.size(), &m, &reason), -1);
    EXPECT_NE(reason.find("too many manifest entries"), std::string::npos) << reason;
}

}  // namespace
