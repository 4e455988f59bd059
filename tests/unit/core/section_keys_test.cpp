// Key changes in place inside sections, by the plain rules and by the SMB
// server's: only the lines of the keys changed differ, everything else of
// the file stays byte for byte; and the key reader that goes with them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv_test_util.h"
#include "vlibc_error.h"
#include "vlibc_section.h"

using kvtest::ReadFile;
using kvtest::ScratchDir;
using kvtest::WriteFile;

namespace {

// The edit of one section over a text: (result, lines changed).
std::pair<std::string, int> Edit(const std::string &in, const char *section, std::vector<VLIBC_KEY_OP> ops, int flags,
                                 int addMissing = 0, const char *format = "\t%s=%s\n") {
    char *p = nullptr;
    size_t n = 0;
    // The stream's buffer pointer and size are final only after fclose, so the string is built
    // after closing and the malloc'd buffer is freed by hand.
    FILE *out = open_memstream(&p, &n);
    // Section, ops and their count, then addMissing; the trailing fields start at zero and the
    // call fills e.changed, which is read back below.
    VLIBC_SECTION_KEYS e = {section, ops.data(), static_cast<int>(ops.size()), addMissing, 0, 0};
    int rc = VLIBCSectionsEditKeys(out, in.data(), in.size(), &e, 1, format, flags);
    fclose(out);
    std::string s(p, n);
    free(p);
    // A successful edit must report the same count in its return and in e.changed; a refused one
    // (-1) is not held to that.
    if (rc >= 0) {
        EXPECT_EQ(rc, e.changed);
    }
    return {s, rc};
}

// One table row; out is compared whole with the edited text, so any byte moved outside the keys'
// lines fails the row.
struct Case {
    const char *name;
    int flags;
    const char *in;
    std::vector<VLIBC_KEY_OP> ops;
    const char *out;  // null: the input as it was
    int changed;
};

TEST(SectionKeys, ChangesOnlyTheLinesOfTheKeys) {
    // Worked counts: in "later duplicates go" the first a=9 already holds the value and only the
    // later a=3 is dropped, so one line changes; in "key behind the include" the old workgroup
    // line goes and a new one is written before the include, so two change.
    const int S = VLIBC_KEYS_SAMBA;
    const Case cases[] = {
        {"replace keeps its key text, blanks and CRLF",
         0,
         "[g]\n  a = 1\r\nb=2\n",
         {{"a", "9"}},
         "[g]\n  a = 9\r\nb=2\n",
         1},
        {"later duplicates go, the value already there stays",
         0,
         "[g]\na=9\nb=2\na=3\n",
         {{"a", "9"}},
         "[g]\na=9\nb=2\n",
         1},
        {"nothing to change", 0, "[g]\na=9\n#c\n", {{"a", "9"}, {"z", nullptr}}, nullptr, 0},
        {"removed everywhere in the section",
         0,
         "[g]\na=1\nb=2\na=3\n[h]\na=4\n",
         {{"a", nullptr}},
         "[g]\nb=2\n[h]\na=4\n",
         2},
        {"added after the last key line, before blank and comment",
         0,
         "[g]\na=1\n\n# end\n[h]\n",
         {{"n", "v"}},
         "[g]\na=1\n\tn=v\n\n# end\n[h]\n",
         1},
        {"a '[' line ends the section for the plain rules",
         0,
         "[g]\na=1\n[oops\nb=2\n",
         {{"b", "9"}},
         "[g]\na=1\n\tb=9\n[oops\nb=2\n",
         1},
        {"only the first section of the name", 0, "[g]\na=1\n[g]\na=2\n", {{"a", "9"}}, "[g]\na=9\n[g]\na=2\n", 1},
        {"plain keys are exact", 0, "[g]\nA=1\n", {{"a", "9"}}, "[g]\nA=1\n\ta=9\n", 1},
        {"no newline at the end", 0, "[g]\na=1", {{"n", "v"}}, "[g]\na=1\n\tn=v\n", 1},
        {"samba keys ignore case and blanks",
         S,
         "[global]\n\tMax Protocol = SMB2\n\tmaxprotocol=SMB3\n",
         {{"max protocol", nullptr}},
         "[global]\n",
         2},
        {"samba continuation lines go with their key",
         S,
         "[global]\n\thosts allow = 1.2.3.4 \\\n\t  10.0.0.0/8\n\tb = 2\n",
         {{"hosts allow", "127.0.0.1"}},
         "[global]\n\thosts allow = 127.0.0.1\n\tb = 2\n",
         1},
        {"samba comment never continues", S, "[global]\n# x \\\n\ta=1\n", {{"a", "2"}}, "[global]\n# x \\\n\ta=2\n", 1},
        {"samba new keys before the include",
         S,
         "[global]\n\ta=1\n\tinclude=/x\n\tinclude=/y\n",
         {{"n", "v"}},
         "[global]\n\ta=1\n\tn=v\n\tinclude=/x\n\tinclude=/y\n",
         1},
        {"samba key behind the include moves before it",
         S,
         "[global]\n\tinclude=/x\n\tworkgroup=CORP\n",
         {{"workgroup", "W"}},
         "[global]\n\tworkgroup=W\n\tinclude=/x\n",
         2},
        {"samba indented header, case of the name",
         S,
         "  [Global]\n\ta=1\n[share]\n\ta=1\n",
         {{"a", "2"}},
         "  [Global]\n\ta=2\n[share]\n\ta=1\n",
         1},
        {"samba every section of the name",
         S,
         "[global]\n\ta=1\n[s]\n\ta=5\n[global]\n\ta=3\n",
         {{"a", "2"}},
         "[global]\n\ta=2\n[s]\n\ta=5\n[global]\n",
         2},
    };
    for (const Case &c : cases) {
        // Rows carrying S edit "global" under the server's rules, the others "g" under the plain
        // ones, always with the tab-indented format and addMissing 0.
        auto r = Edit(c.in, c.flags & S ? "global" : "g", c.ops, c.flags);
        EXPECT_EQ(r.first, nullptr != c.out ? c.out : c.in) << c.name;
        EXPECT_EQ(r.second, c.changed) << c.name;
    }
}

TEST(SectionKeys, MissingSectionAndRefusals) {
    // With addMissing set, an absent section is appended as a header plus one line per value op;
    // the removal op for "r" finds nothing and writes nothing.
    EXPECT_EQ(Edit("", "global", {{"a", "1"}, {"r", nullptr}}, 0, 1).first, "[global]\n\ta=1\n");
    EXPECT_EQ(Edit("x=1", "global", {{"a", "1"}}, 0, 1).first, "x=1\n[global]\n\ta=1\n");
    // Without addMissing an absent section leaves the text as it was and counts 0.
    EXPECT_EQ(Edit("x=1\n", "global", {{"a", "1"}}, 0, 0), std::make_pair(std::string("x=1\n"), 0));
    // A value that would add a line of its own, or go on on the next line.
    EXPECT_EQ(Edit("[g]\n", "g", {{"a", "1\n[x]"}}, 0).second, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT);
    // Only the server's rules read a trailing backslash as continuation, so this refusal is
    // checked under them.
    EXPECT_EQ(Edit("[g]\n", "g", {{"a", "x \\"}}, VLIBC_KEYS_SAMBA).second, -1);
    EXPECT_EQ(Edit("[g]\n", "g", {{"a", "1"}}, 0, 0, "%s:%s\n").second, -1);
    // Two edits of one name, as the flags compare names.
    VLIBC_KEY_OP op = {"a", "1"};
    // Both entries name one section in different case: the plain rules compare exactly and accept
    // them (nothing to add on empty input, so 0), while the server's rules ignore case and refuse
    // the pair with -1.
    VLIBC_SECTION_KEYS two[2] = {{"Global", &op, 1, 0, 0, 0}, {"global", &op, 1, 0, 0, 0}};
    FILE *out = fopen("/dev/null", "w");
    EXPECT_EQ(VLIBCSectionsEditKeys(out, "", 0, two, 2, nullptr, 0), 0);
    EXPECT_EQ(VLIBCSectionsEditKeys(out, "", 0, two, 2, nullptr, VLIBC_KEYS_SAMBA), -1);
    fclose(out);
}

TEST(SectionKeys, ReaderTakesWhatTheServerTakes) {
    const std::string smb =
        "[global]\n\tMax Protocol = SMB2\n\tvalid users = alice, \\\n\t    bob \\\n  carol\n[s]\n\tmaxprotocol=X\n"
        "[GLOBAL]\n\tmaxprotocol = NT1\n[oops\n";
    char v[64];
    // The server's rules read every section named global in any case and the last setting wins:
    // "maxprotocol = NT1" in [GLOBAL] matches "max protocol" with blanks and case ignored. The
    // return is the bytes needed with the terminator, 3 + 1 = 4.
    EXPECT_EQ(VLIBCSectionsGetKeyValue(smb.data(), smb.size(), "global", "max protocol", VLIBC_KEYS_SAMBA, v, sizeof v),
              4);
    EXPECT_STREQ(v, "NT1");
    // The continued lines join with their leading blanks dropped, "alice, " + "bob " + "carol": 16
    // characters plus the terminator gives 17, which a null buffer of size 0 also reports.
    EXPECT_EQ(VLIBCSectionsGetKeyValue(smb.data(), smb.size(), "global", "valid users", VLIBC_KEYS_SAMBA, v, sizeof v),
              static_cast<int>(strlen("alice, bob carol") + 1));
    EXPECT_STREQ(v, "alice, bob carol");
    EXPECT_EQ(VLIBCSectionsGetKeyValue(smb.data(), smb.size(), "global", "valid users", VLIBC_KEYS_SAMBA, nullptr, 0),
              17);
    EXPECT_EQ(VLIBCSectionsGetKeyValue(smb.data(), smb.size(), "global", "valid users", VLIBC_KEYS_SAMBA, v, 4), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BUFFER_TOO_SMALL);
    // The plain rules: exact key, first section only, no continuation.
    EXPECT_EQ(VLIBCSectionsGetKeyValue(smb.data(), smb.size(), "global", "max protocol", 0, v, sizeof v), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_FOUND);
    // The exact key is read from the first [global] only, giving "SMB2" and 4 + 1 = 5; the later
    // NT1 is never seen.
    EXPECT_EQ(VLIBCSectionsGetKeyValue(smb.data(), smb.size(), "global", "Max Protocol", 0, v, sizeof v), 5);
    EXPECT_STREQ(v, "SMB2");
}

TEST(SectionKeys, FileRewrittenOnlyWhenALineChanges) {
    ScratchDir dir;
    const std::string f = dir / "smb.conf";
    WriteFile(f, "[global]\n\ta=1\n", 0640);
    struct stat before, after;
    ASSERT_EQ(0, stat(f.c_str(), &before));
    VLIBC_KEY_OP same = {"a", "1"};
    VLIBC_SECTION_KEYS e = {"global", &same, 1, 0, 0, 0};
    // Setting the value a key already holds changes no line, returns 0 and leaves the file in
    // place: the inode is the same.
    EXPECT_EQ(0, VLIBCFileEditSectionKeys(f.c_str(), &e, 1, nullptr, VLIBC_KEYS_SAMBA));
    ASSERT_EQ(0, stat(f.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    VLIBC_KEY_OP other = {"a", "2"};
    e.pOps = &other;
    // A real change returns 1 and replaces the file with a new one, seen as a new inode, carrying
    // the 0640 mode over and differing in the one line.
    EXPECT_EQ(1, VLIBCFileEditSectionKeys(f.c_str(), &e, 1, nullptr, VLIBC_KEYS_SAMBA));
    ASSERT_EQ(0, stat(f.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(0640u, after.st_mode & 07777);
    EXPECT_EQ("[global]\n\ta=2\n", ReadFile(f));
    // A missing file: created when the section may be added, else an error.
    const std::string g = dir / "new.conf";
    EXPECT_EQ(-1, VLIBCFileEditSectionKeys(g.c_str(), &e, 1, nullptr, 0));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    e.addMissing = 1;
    // With addMissing set the file is created; two lines are new, the header and the key, and the
    // count is 2. The null format writes "a=2" without the tab.
    EXPECT_EQ(2, VLIBCFileEditSectionKeys(g.c_str(), &e, 1, nullptr, 0));
    EXPECT_EQ("[global]\na=2\n", ReadFile(g));
}

}  // namespace
