// Share administration over a fixture share file: listing, reading, saving
// with the recycle-bin flag, the volume of a path, and the SMB server's own
// parser (testparm) reading what was saved.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture_root.h"
#include "vexo_share.h"
#include "vlibc_error.h"
#include "vlibc_strlist.h"

namespace {

// Fixture share file with three sections in a fixed order: "music" has a path and a comment,
// "Photo Album" has a flags word of 0x00000005 and a module line, and "empty" has no body at all.
const char kShares[] =
    "[music]\n"
    "\tpath=/volume1/music\n"
    "\tcomment=songs\n"
    "[Photo Album]\n"
    "\tpath=/volume2/Photo Album\n"
    "\tvexo:flags=0x00000005\n"
    "\tvfs objects=catia fruit\n"
    "[empty]\n";

// Lists share names by calling VEXOShareEnum inside the fixture root; the enum's count goes to
// *pRc, or -99 when the root cannot be entered, and the list is freed on both paths.
std::vector<std::string> Names(FixtureRoot &root, int *pRc) {
    std::vector<std::string> out;
    VLIBC_SZLIST *list = VLIBCSzListAlloc(0);
    if (!root.Enter()) {
        *pRc = -99;
        VLIBCSzListFree(list);
        return out;
    }
    *pRc = VEXOShareEnum(&list);
    root.Leave();
    // The list pointer is checked on each pass because the enum was given its address and may have
    // replaced it.
    for (int i = 0; list && i < list->nItem; ++i) {
        out.push_back(VLIBCSzListGet(list, i));
    }
    VLIBCSzListFree(list);
    return out;
}

TEST(ShareEnum, ListsSectionsInFileOrderAndNoneWithoutAFile) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    int rc = 0;
    // With no share file the enum gives 0 and no names, not an error.
    EXPECT_TRUE(Names(root, &rc).empty());
    EXPECT_EQ(rc, 0);

    root.Write(VEXO_SHARE_CONF, kShares);
    std::vector<std::string> names = Names(root, &rc);
    // Three sections give 3, and the names come back in file order, with the blank in "Photo
    // Album" kept.
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(names, (std::vector<std::string>{"music", "Photo Album", "empty"}));
}

TEST(ShareGet, PathAndFlagsOrTheReasonThereAreNone) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    // Two more sections whose flags cannot be read: "0x1zz" has non-hex digits and 0x100000000 is
    // 2^32, one past what a 32-bit flags word holds; both must be reported as malformed, not cut
    // short.
    root.Write(VEXO_SHARE_CONF, kShares + std::string("[bad]\n\tvexo:flags=0x1zz\n[big]\n\tvexo:flags=0x100000000\n"));
    struct Case {
        const char *name;
        int rc;
        int32_t err;
        const char *path;
        uint32_t flags;
    };
    // "MUSIC" being missing shows names are matched case by case; "empty" reads as a share with an
    // empty path and zero flags; an empty name is a bad argument, not a miss.
    const Case cases[] = {
        {"music", 0, 0, "/volume1/music", 0},
        {"Photo Album", 0, 0, "/volume2/Photo Album", 5},
        {"empty", 0, 0, "", 0},
        {"MUSIC", -1, VLIBC_ERR_NOT_FOUND, "", 0},
        {"nosuch", -1, VLIBC_ERR_NOT_FOUND, "", 0},
        {"bad", -1, VLIBC_ERR_MALFORMED, "", 0},
        {"big", -1, VLIBC_ERR_MALFORMED, "", 0},
        {"", -1, VLIBC_ERR_BAD_ARGUMENT, "", 0},
    };
    for (const Case &c : cases) {
        // The one struct is reused from row to row, so fields are checked only for rows that
        // succeed; for failures only the recorded error code is compared.
        static VEXO_SHARE share;
        int rc = 0;
        IN_ROOT(root, rc = VEXOShareGet(c.name, &share));
        EXPECT_EQ(rc, c.rc) << c.name;
        if (0 == c.rc) {
            EXPECT_STREQ(share.szName, c.name);
            EXPECT_STREQ(share.szPath, c.path) << c.name;
            EXPECT_EQ(share.flags, c.flags) << c.name;
        } else {
            EXPECT_EQ(VLIBCErrGet(), c.err) << c.name;
        }
    }

    char path[32];
    int rc = 0;
    IN_ROOT(root, rc = VEXOSharePathGet("Photo Album", path, sizeof path));
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(path, "/volume2/Photo Album");
    // "/volume2/Photo Album" is 9 + 11 = 20 characters, so with its NUL it needs 21 bytes; 20 is
    // refused as too small instead of being cut.
    IN_ROOT(root, rc = VEXOSharePathGet("Photo Album", path, 20));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BUFFER_TOO_SMALL);
    // A share with no path line is found by VEXOShareGet, yet VEXOSharePathGet reports it not
    // found.
    IN_ROOT(root, rc = VEXOSharePathGet("empty", path, sizeof path));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_FOUND);
}

// One read of the share file answers every look-up as the reading
// functions would, goes on past a share missing in the middle, and is a
// copy: a later change of the file shows only in a snapshot loaded again.
TEST(ShareSnapshot, AnswersAsTheFileReadersFromOneRead) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    // A name twice (the first section counts), and headers cut short by a
    // NUL: listed under the name before it, yet no header of that name.
    const char kNul[] = "[x\0y]\n\tpath=/volume1/nul\n[x]\n\tpath=/volume1/x\n[only\0z]\n\tpath=/volume1/cut\n";
    // Appended: an unreadable flags word, the name "dup" twice with different paths, and the
    // NUL-cut headers; sizeof kNul - 1 keeps the inner NULs and drops only the final one.
    root.Write(VEXO_SHARE_CONF, kShares + std::string("[bad]\n\tvexo:flags=0x1zz\n") +
                                    "[dup]\n\tpath=/volume1/first\n[dup]\n\tpath=/volume1/second\n" +
                                    std::string(kNul, sizeof kNul - 1));
    static VEXO_SHARE_SNAPSHOT snap;
    int rc = 0;
    IN_ROOT(root, rc = VEXOShareSnapshotLoad(&snap));
    // Nine headers: the three from kShares, "bad", two "dup", two "x" and "only"; duplicates are
    // counted.
    ASSERT_EQ(rc, 9);

    // The names, appended after what the list held.
    VLIBC_SZLIST *list = VLIBCSzListAlloc(0);
    // A name already in the list shows that the snapshot appends to it rather than clearing it
    // first.
    VLIBCSzListPush(&list, "before");
    EXPECT_EQ(VEXOShareSnapshotEnum(&snap, &list), 9);
    std::vector<std::string> names;
    for (int i = 0; i < list->nItem; ++i)
        names.push_back(VLIBCSzListGet(list, i));
    EXPECT_EQ(names, (std::vector<std::string>{"before", "music", "Photo Album", "empty", "bad", "dup", "dup", "x", "x",
                                               "only"}));
    VLIBCSzListFree(list);

    // Each name, a missing one in the middle, against the file readers.
    for (const char *name : {"music", "nosuch", "Photo Album", "bad", "empty", "", "MUSIC", "dup", "x", "only", "a"}) {
        static VEXO_SHARE fromFile;
        static VEXO_SHARE fromSnap;
        // Both structs are cleared on each pass so fields left from an earlier name cannot make a
        // false match.
        fromFile = VEXO_SHARE{};
        fromSnap = VEXO_SHARE{};
        int want = 0;
        IN_ROOT(root, want = VEXOShareGet(name, &fromFile));
        // The error is saved at once, since the snapshot call that follows may record its own.
        const int32_t wantErr = VLIBCErrGet();
        EXPECT_EQ(VEXOShareSnapshotGet(&snap, name, &fromSnap), want) << name;
        if (0 == want) {
            EXPECT_STREQ(fromSnap.szName, fromFile.szName);
            // The first "dup" section wins, and the "x" found is the whole header, not the one cut
            // at the NUL.
            EXPECT_STRNE(fromSnap.szPath, "/volume1/second");
            EXPECT_STRNE(fromSnap.szPath, "/volume1/nul");
            EXPECT_STREQ(fromSnap.szPath, fromFile.szPath) << name;
            EXPECT_EQ(fromSnap.flags, fromFile.flags) << name;
        } else {
            EXPECT_EQ(VLIBCErrGet(), wantErr) << name;
        }
        // Two buffer sizes: the field's full size, and 20 bytes, one too few for "/volume2/Photo
        // Album", so the too-small path is compared as well.
        for (size_t cb : {sizeof fromSnap.szPath, size_t{20}}) {
            char pathFile[VEXO_SHARE_PATH_SIZE] = "";
            char pathSnap[VEXO_SHARE_PATH_SIZE] = "";
            IN_ROOT(root, want = VEXOSharePathGet(name, pathFile, cb));
            const int32_t wantPathErr = VLIBCErrGet();
            EXPECT_EQ(VEXOShareSnapshotPathGet(&snap, name, pathSnap, cb), want) << name << " " << cb;
            if (0 == want) {
                EXPECT_STREQ(pathSnap, pathFile);
            } else {
                EXPECT_EQ(VLIBCErrGet(), wantPathErr) << name << " " << cb;
            }
        }
    }

    // The file changes: the snapshot keeps answering from its copy.
    root.Write(VEXO_SHARE_CONF, "[empty]\n[music]\n\tpath=/volume3/music\n");
    static VEXO_SHARE share;
    EXPECT_EQ(VEXOShareSnapshotGet(&snap, "Photo Album", &share), 0);
    EXPECT_STREQ(share.szPath, "/volume2/Photo Album");
    IN_ROOT(root, rc = VEXOShareSnapshotLoad(&snap));
    // The reload sees two sections; "Photo Album" is gone and "music" now has the new path.
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(VEXOShareSnapshotGet(&snap, "Photo Album", &share), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_FOUND);
    EXPECT_EQ(VEXOShareSnapshotGet(&snap, "music", &share), 0);
    EXPECT_STREQ(share.szPath, "/volume3/music");
}

TEST(ShareSnapshot, MissingFileUnreadableFileAndBadArguments) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    // Static, so the snapshot starts zeroed, which the first calls treat as never loaded.
    static VEXO_SHARE_SNAPSHOT snap;
    static VEXO_SHARE share;
    char path[64];

    // Not loaded yet: no answer at all.
    EXPECT_EQ(VEXOShareSnapshotGet(&snap, "music", &share), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(VEXOShareSnapshotPathGet(&snap, "music", path, sizeof path), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(VEXOShareSnapshotLoad(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT);

    // No share file: no share, and no error recorded for it.
    int rc = 0;
    // The error is cleared first so the zero checked after the load shows that the load recorded
    // nothing.
    VLIBCErrSetEx(0, nullptr, 0);
    IN_ROOT(root, rc = VEXOShareSnapshotLoad(&snap));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(VLIBCErrGet(), 0);
    EXPECT_EQ(VEXOShareSnapshotGet(&snap, "music", &share), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_FOUND);

    // A load that fails leaves the snapshot as it was.
    root.Write(VEXO_SHARE_CONF, kShares);
    IN_ROOT(root, rc = VEXOShareSnapshotLoad(&snap));
    ASSERT_EQ(rc, 3);
    struct Bad {
        std::string content;  // empty: a directory in the file's place
        int32_t err;
    };
    // Two loads that fail in different ways, each in a fresh tree, after a good load of kShares;
    // the second has a header of 1100 characters and is refused as too small.
    const Bad bad[] = {
        {"", VLIBC_ERR_OPEN},
        {"[a]\n[" + std::string(1100, 'n') + "]\n", VLIBC_ERR_BUFFER_TOO_SMALL},
    };
    for (const Bad &b : bad) {
        FixtureRoot other;
        if (b.content.empty()) {
            // Writing a file under /usr/vexo/etc makes that directory in the tree, so a directory
            // can then be made at the share file's path, where a file is expected.
            other.Write("/usr/vexo/etc/smb.conf", "");
            ASSERT_EQ(0, mkdir(other.Host(VEXO_SHARE_CONF).c_str(), 0755));
        } else {
            other.Write(VEXO_SHARE_CONF, b.content);
        }
        IN_ROOT(other, rc = VEXOShareSnapshotLoad(&snap));
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(VLIBCErrGet(), b.err);
        // VEXOShareEnum on the same tree must fail with the same code as the load.
        int enumRc = 0;
        VLIBC_SZLIST *list = VLIBCSzListAlloc(0);
        IN_ROOT(other, enumRc = VEXOShareEnum(&list));
        EXPECT_EQ(enumRc, -1);
        EXPECT_EQ(VLIBCErrGet(), b.err);
        VLIBCSzListFree(list);
        // The failed load left the earlier snapshot in place, so "music" still answers from
        // kShares.
        EXPECT_EQ(VEXOShareSnapshotPathGet(&snap, "music", path, sizeof path), 0);
        EXPECT_STREQ(path, "/volume1/music");
    }
    // A null list pointer is refused as a bad argument.
    EXPECT_EQ(VEXOShareSnapshotEnum(&snap, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT);
}

// Reads a share, sets the bits in set, then clears those in clear, and saves it, all inside the
// fixture root; for "Photo Album", 0x5 with the recycle bit becomes 0x105. Returns -99 when the
// root cannot be entered.
int SetFlags(FixtureRoot &root, const char *name, uint32_t set, uint32_t clear) {
    static VEXO_SHARE share;
    if (!root.Enter()) {
        return -99;
    }
    int rc = VEXOShareGet(name, &share);
    if (0 == rc) {
        share.flags = (share.flags | set) & ~clear;
        rc = VEXOShareSet(&share);
    }
    root.Leave();
    return rc;
}

TEST(ShareSet, RecycleFlagKeepsOtherParametersAndModules) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    root.Write(VEXO_SHARE_CONF, kShares);
    // Both shares gain the recycle flag: "Photo Album" already has a module line, "music" has
    // none.
    ASSERT_EQ(SetFlags(root, "Photo Album", VEXO_SHARE_FLAG_RECYCLE_BIN, 0), 0);
    ASSERT_EQ(SetFlags(root, "music", VEXO_SHARE_FLAG_RECYCLE_BIN, 0), 0);
    std::string text = root.Read(VEXO_SHARE_CONF);
    // Sections keep their place; each body holds its old lines and the new ones.
    EXPECT_LT(text.find("[music]\n"), text.find("[Photo Album]\n")) << text;
    EXPECT_LT(text.find("[Photo Album]\n"), text.find("[empty]\n")) << text;
    // Each body keeps its old lines; "Photo Album" gets recycle after its existing modules,
    // "music" gets a new module line, and both get a repository line and a flags word.
    for (const char *line : {"\tvexo:flags=0x00000105\n", "\tvfs objects=catia fruit recycle\n",
                             "\tpath=/volume2/Photo Album\n", "\tcomment=songs\n", "\tvexo:flags=0x00000100\n",
                             "\tvfs objects=recycle\n", "\trecycle:repository=#recycle\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }

    static VEXO_SHARE share;
    int rc = 0;
    IN_ROOT(root, rc = VEXOShareGet("Photo Album", &share));
    ASSERT_EQ(rc, 0);
    // Reading back gives 0x105: the old 0x5 plus the recycle bit 0x100.
    EXPECT_EQ(share.flags, 0x105u);

    // Saving again changes nothing; clearing the flag takes only the module out.
    ASSERT_EQ(SetFlags(root, "Photo Album", VEXO_SHARE_FLAG_RECYCLE_BIN, 0), 0);
    // Setting a flag that is already set leaves the file byte for byte the same.
    EXPECT_EQ(root.Read(VEXO_SHARE_CONF), text);
    ASSERT_EQ(SetFlags(root, "Photo Album", 0, VEXO_SHARE_FLAG_RECYCLE_BIN), 0);
    std::string cleared = root.Read(VEXO_SHARE_CONF);
    // Clearing the flag takes recycle out of the module list and the bit out of the flags, leaving
    // catia, fruit and 0x5 as before.
    EXPECT_NE(cleared.find("\tvfs objects=catia fruit\n"), std::string::npos) << cleared;
    EXPECT_NE(cleared.find("\tvexo:flags=0x00000005\n"), std::string::npos) << cleared;
    ASSERT_EQ(SetFlags(root, "music", 0, VEXO_SHARE_FLAG_RECYCLE_BIN), 0);
    // On "music", whose only module was recycle, the module line goes entirely rather than staying
    // with an empty value.
    EXPECT_EQ(root.Read(VEXO_SHARE_CONF).find("vfs objects=\n"), std::string::npos);
    EXPECT_EQ(root.Read(VEXO_SHARE_CONF).find("[music]\n\tvfs objects"), std::string::npos);
}

TEST(ShareSet, NewSharesAppendedAndUnsafeNamesRefused) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    // Only the directory exists, so the first save creates the file.
    root.Mkdirs("/usr/vexo/etc");
    static VEXO_SHARE share;
    share = VEXO_SHARE{};
    snprintf(share.szName, sizeof share.szName, "docs");
    snprintf(share.szPath, sizeof share.szPath, "/volume1/docs");
    share.flags = VEXO_SHARE_FLAG_RECYCLE_BIN;
    int rc = 0;
    IN_ROOT(root, rc = VEXOShareSet(&share));
    ASSERT_EQ(rc, 0);
    std::string first = root.Read(VEXO_SHARE_CONF);
    // A new share is written as its header, path, flags, module and repository lines, in that
    // order.
    EXPECT_EQ(first,
              "[docs]\n\tpath=/volume1/docs\n\tvexo:flags=0x00000100\n\tvfs objects=recycle\n"
              "\trecycle:repository=#recycle\n");

    struct Bad {
        const char *name;
        const char *path;
    };
    // Refused: reserved section names (matched regardless of case, as "Homes" shows), a bracket, a
    // newline that would start a new section, an equals sign, an empty name, and a path with a
    // newline that would add a line.
    const Bad bad[] = {
        {"global", "/volume1/g"},   {"Homes", "/volume1/h"},
        {"printers", "/volume1/p"}, {"a]b", "/volume1/a"},
        {"x\n[global]", "/v"},      {"k=v", "/volume1/k"},
        {"", "/volume1/e"},         {"ok", "/volume1/ok\n\tpath=/etc"},
    };
    for (const Bad &b : bad) {
        snprintf(share.szName, sizeof share.szName, "%s", b.name);
        snprintf(share.szPath, sizeof share.szPath, "%s", b.path);
        IN_ROOT(root, rc = VEXOShareSet(&share));
        EXPECT_EQ(rc, -1) << b.name;
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT) << b.name;
    }
    // None of the refused saves changed the file.
    EXPECT_EQ(root.Read(VEXO_SHARE_CONF), first);
}

// Many shares saved at once: the same bytes as one VEXOShareSet per share,
// written by one rename; a refused share ends the batch with the ones
// before it saved; a failed write saves none.
TEST(ShareSetMany, SameBytesAsOneByOneInOneRewrite) {
    REQUIRE_FIXTURE_ROOT();
    std::string file = kShares;
    // 150 extra sections; every third has a module line and a comment line, which must survive the
    // rewrite.
    for (int i = 0; i < 150; ++i) {
        file += "[s" + std::to_string(i) + "]\n\tpath=/volume1/s" + std::to_string(i) + "\n";
        if (0 == i % 3) file += "\tvfs objects=catia\n\t# kept note\n";
    }
    static VEXO_SHARE shares[160];
    int n = 0;
    // The batch: the three fixture shares with the recycle bit and bit 1, every second extra
    // section (75 of them), and one new share with a path, so n is 3 + 75 + 1 = 79.
    for (const char *name : {"music", "Photo Album", "empty"}) {
        shares[n] = VEXO_SHARE{};
        snprintf(shares[n].szName, sizeof shares[n].szName, "%s", name);
        shares[n++].flags = VEXO_SHARE_FLAG_RECYCLE_BIN | 1;
    }
    for (int i = 0; i < 150; i += 2) {
        shares[n] = VEXO_SHARE{};
        snprintf(shares[n].szName, sizeof shares[n].szName, "s%d", i);
        shares[n++].flags = VEXO_SHARE_FLAG_RECYCLE_BIN;
    }
    shares[n] = VEXO_SHARE{};
    snprintf(shares[n].szName, sizeof shares[n].szName, "brand new");
    snprintf(shares[n].szPath, sizeof shares[n].szPath, "/volume1/brand new");
    ++n;

    FixtureRoot one;
    one.Write(VEXO_SHARE_CONF, file);
    int rc = 0;
    // Reference result: the same shares saved one by one, stopping at the first failure.
    for (int i = 0; i < n && 0 == rc; ++i) {
        IN_ROOT(one, rc = VEXOShareSet(&shares[i]));
    }
    ASSERT_EQ(rc, 0);

    FixtureRoot batch;
    batch.Write(VEXO_SHARE_CONF, file);
    struct stat before;
    ASSERT_EQ(0, stat(batch.Host(VEXO_SHARE_CONF).c_str(), &before));
    int saved = -1;
    IN_ROOT(batch, rc = VEXOShareSetMany(shares, n, &saved));
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(saved, n);
    EXPECT_EQ(batch.Read(VEXO_SHARE_CONF), one.Read(VEXO_SHARE_CONF));
    struct stat after;
    ASSERT_EQ(0, stat(batch.Host(VEXO_SHARE_CONF).c_str(), &after));
    // A different inode shows the batch wrote a new file and renamed it over the old one.
    EXPECT_NE(before.st_ino, after.st_ino);

    // A reserved name in the middle: the shares before it are saved, not
    // the ones after; the refusal's code is reported.
    FixtureRoot part;
    part.Write(VEXO_SHARE_CONF, file);
    static VEXO_SHARE three[3];
    // shares[0], then "global", then shares[1].
    three[0] = shares[0];
    three[1] = VEXO_SHARE{};
    snprintf(three[1].szName, sizeof three[1].szName, "global");
    three[2] = shares[1];
    IN_ROOT(part, rc = VEXOShareSetMany(three, 3, &saved));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT);
    // saved counts only the share before the refusal.
    EXPECT_EQ(saved, 1);
    FixtureRoot first;
    first.Write(VEXO_SHARE_CONF, file);
    IN_ROOT(first, rc = VEXOShareSet(&shares[0]));
    // The partial result must equal saving shares[0] alone.
    EXPECT_EQ(part.Read(VEXO_SHARE_CONF), first.Read(VEXO_SHARE_CONF));

    // The same share twice is refused as a bad argument too.
    three[1] = shares[0];
    IN_ROOT(part, rc = VEXOShareSetMany(three, 3, &saved));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(saved, 1);

    // The write fails for the file size limit: nothing saved, file as it was.
    FixtureRoot full;
    full.Write(VEXO_SHARE_CONF, file);
    // The size limit is set in a child so it does not hold for the rest of the test process.
    pid_t pid = fork();
    if (0 == pid) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // The limit equals the file's current size, so a rewrite that makes it larger cannot be
        // completed.
        struct rlimit rl = {static_cast<rlim_t>(file.size()), static_cast<rlim_t>(file.size())};
        setrlimit(RLIMIT_FSIZE, &rl);
        int got = 0, count = -1;
        if (!full.Enter()) _exit(2);
        got = VEXOShareSetMany(shares, n, &count);
        full.Leave();
        // The child exits 0 only when the call failed, saved no share and recorded a write error;
        // any other outcome exits 1, and 2 means the root could not be entered.
        _exit(-1 == got && 0 == count && VLIBC_ERR_WRITE == VLIBCErrGet() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));
    EXPECT_EQ(full.Read(VEXO_SHARE_CONF), file);
}

// A path must start with "/volume" followed by digits, or by USB or SATA and digits; a bare volume
// gives an empty share, and a trailing slash is dropped.
TEST(ShareNamePathGet, VolumeAndShareOfAPath) {
    struct Case {
        const char *path;
        int rc;
        const char *volume;
        const char *share;
    };
    const Case cases[] = {
        {"/volume1/music/a/b.mp3", 0, "/volume1", "music"},
        {"/volume1/music", 0, "/volume1", "music"},
        {"/volume12/Photo Album/", 0, "/volume12", "Photo Album"},
        {"/volume1", 0, "/volume1", ""},
        {"/volumeUSB1/usbshare/x", 0, "/volumeUSB1", "usbshare"},
        {"/volumeSATA1/satashare", 0, "/volumeSATA1", "satashare"},
        {"/volume1a/x", -1, "", ""},
        {"/vol1/x", -1, "", ""},
        {"volume1/x", -1, "", ""},
        {"/tmp/volume1/x", -1, "", ""},
        {"", -1, "", ""},
    };
    for (const Case &c : cases) {
        char volume[VEXO_SHARE_VOLUME_SIZE] = "";
        char share[VEXO_SHARE_NAME_SIZE] = "";
        EXPECT_EQ(VEXOShareNamePathGet(c.path, share, sizeof share, volume, sizeof volume), c.rc) << c.path;
        if (0 == c.rc) {
            EXPECT_STREQ(volume, c.volume) << c.path;
            EXPECT_STREQ(share, c.share) << c.path;
        }
    }
    // Five bytes cannot hold "/volume1" (9 bytes with its NUL) as the volume, nor "music" (6
    // bytes) as the share.
    char small[5];
    EXPECT_EQ(VEXOShareNamePathGet("/volume1/music", nullptr, 0, small, sizeof small), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VEXOShareNamePathGet("/volume1/music", small, sizeof small, nullptr, 0), -1);
    char volume[VEXO_SHARE_VOLUME_SIZE];
    // A null share buffer with size 0 is accepted when only the volume is wanted.
    EXPECT_EQ(VEXOShareNamePathGet("/volume1/music", nullptr, 0, volume, sizeof volume), 0);
    EXPECT_STREQ(volume, "/volume1");
    EXPECT_EQ(VEXOShareNamePathGet(nullptr, nullptr, 0, nullptr, 0), -1);
}

// The SMB server reads the share file through the include line of its
// configuration; its own parser must accept what we saved and see the
// recycle module and the flags word.
TEST(ShareSet, TestparmReadsTheSavedShares) {
    REQUIRE_FIXTURE_ROOT();
    // Skipped when testparm is absent, since the check runs the real parser.
    if (0 != access("/usr/bin/testparm", X_OK)) {
        GTEST_SKIP() << "testparm (samba-common-bin) is not installed";
    }
    FixtureRoot root;
    root.Write(VEXO_SHARE_CONF, kShares);
    ASSERT_EQ(SetFlags(root, "Photo Album", VEXO_SHARE_FLAG_RECYCLE_BIN, 0), 0);
    ASSERT_EQ(SetFlags(root, "music", VEXO_SHARE_FLAG_RECYCLE_BIN, 0), 0);
    // A minimal server configuration that pulls in the saved share file through its include line.
    root.Write("/smb.conf", "[global]\n\tworkgroup=WORKGROUP\n\tinclude=" + root.Host(VEXO_SHARE_CONF) + "\n");
    // Output and errors go to files in the tree, so warnings can be checked and shown on failure.
    std::string cmd = "/usr/bin/testparm -s '" + root.Host("/smb.conf") + "' >'" + root.Host("/out") + "' 2>'" +
                      root.Host("/err") + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << root.Read("/err");
    std::string out = root.Read("/out");
    std::string err = root.Read("/err");
    // The parser must not have warned about unknown or ignored parameters in what was saved.
    EXPECT_EQ(err.find("Unknown parameter"), std::string::npos) << err;
    EXPECT_EQ(err.find("Ignoring"), std::string::npos) << err;
    // testparm prints parameters as "key = value", so these lines differ in spacing from the saved
    // file.
    for (const char *line : {"[Photo Album]\n", "\tpath = /volume2/Photo Album\n", "\tvexo:flags = 0x00000105\n",
                             "\tvfs objects = catia fruit recycle\n", "\trecycle:repository = #recycle\n", "[music]\n",
                             "\tvexo:flags = 0x00000100\n", "\tvfs objects = recycle\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    }
}

}  // namespace
