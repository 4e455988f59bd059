// Source edits of the name-service switch over a fixture file.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "fixture_root.h"
#include "vexo_nss.h"
#include "vlibc_error.h"

namespace {

// kHead and kTail enclose each case line, so the edit has to find the database line in mid-file
// and leave the text before and after it byte for byte.
const char kHead[] = "# /etc/nsswitch.conf\n\n";
const char kTail[] = "hosts:          files dns\nnetgroup:       nis\n";

// Each case writes the three-part file, runs ldap_nss_set once and compares the whole text. The
// cases set the matching rules. Only a line whose name is exactly the database counts, so
// "passwdx" and "#passwd" are passed over. Only a whole source word matches, so "ldapx" is not
// "ldap". An added source goes before a trailing "# ..." comment. Removing "winbind" also drops
// the "[NOTFOUND=return]" action that follows it. An empty "passwd:" line becomes "passwd: files".
TEST(LdapNssSet, OneSourceOfOneLine) {
    REQUIRE_FIXTURE_ROOT();
    struct Case {
        const char *line;
        const char *db;
        const char *source;
        int add;
        // When this is null, the file must end up identical to what was written, and the call must
        // still return 0.
        const char *after;  // nullptr: unchanged
    };
    const Case cases[] = {
        {"passwd:         files\n", "passwd", "ldap", 1, "passwd:         files ldap\n"},
        {"passwd:         files ldap\n", "passwd", "ldap", 1, nullptr},
        {"passwd:         files ldap winbind\n", "passwd", "ldap", 0, "passwd:         files winbind\n"},
        {"passwd:\tfiles winbind [NOTFOUND=return] ldap\n", "passwd", "winbind", 0, "passwd:\tfiles ldap\n"},
        {"passwd: files ldap # directory\n", "passwd", "winbind", 1, "passwd: files ldap winbind # directory\n"},
        {"passwd:\n", "passwd", "files", 1, "passwd: files\n"},
        {"passwd: files\n", "passwd", "ldap", 0, nullptr},
        {"#passwd: files\npasswd: compat\n", "passwd", "ldap", 1, "#passwd: files\npasswd: compat ldap\n"},
        {"passwdx: files\npasswd: files\n", "passwd", "ldap", 1, "passwdx: files\npasswd: files ldap\n"},
        {"passwd: ldapx files\n", "passwd", "ldap", 1, "passwd: ldapx files ldap\n"},
        {"shadow: files\n", "passwd", "ldap", 0, nullptr},
        {"group: files\n", "group", "winbind", 1, "group: files winbind\n"},
    };
    // A fresh FixtureRoot per case keeps one case's edit out of the next case's input.
    for (const Case &c : cases) {
        FixtureRoot root;
        std::string before = kHead + std::string(c.line) + kTail;
        root.Write(NSS_CONF, before);
        // The inode before and after the call tells a rewrite apart from no write: a changed file
        // must come back with a new inode, and an unchanged one with the same inode.
        struct stat st0;
        ASSERT_EQ(stat(root.Host(NSS_CONF).c_str(), &st0), 0);
        int rc = 0;
        IN_ROOT(root, rc = ldap_nss_set(c.db, c.source, c.add));
        EXPECT_EQ(rc, 0) << c.line;
        std::string expect = c.after ? kHead + std::string(c.after) + kTail : before;
        EXPECT_EQ(root.Read(NSS_CONF), expect) << c.line;
        struct stat st1;
        ASSERT_EQ(stat(root.Host(NSS_CONF).c_str(), &st1), 0);
        // Unchanged means not rewritten.
        EXPECT_EQ(c.after == nullptr, st0.st_ino == st1.st_ino) << c.line;
    }
}

// Each bad call must return -1 with its own error code and leave the file alone. The refused
// inputs are an unknown database, a source with a space or brackets, an empty source, a database
// name with a colon and a null database. A valid call then shows that the 0600 mode survives the
// rewrite.
TEST(LdapNssSet, RefusesWhatItCannotDo) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    const std::string before = std::string(kHead) + "passwd: files\n" + kTail;
    // The 0600 mode is written here so that the check after the successful edit can see whether
    // the mode was carried over.
    root.Write(NSS_CONF, before, 0600);
    struct Case {
        const char *db;
        const char *source;
        int add;
        int32_t err;
    };
    const Case cases[] = {
        {"shadow", "ldap", 1, VLIBC_ERR_NOT_FOUND},     {"passwd", "ld ap", 1, VLIBC_ERR_BAD_ARGUMENT},
        {"passwd", "[x]", 1, VLIBC_ERR_BAD_ARGUMENT},   {"passwd", "", 1, VLIBC_ERR_BAD_ARGUMENT},
        {"pass:wd", "ldap", 1, VLIBC_ERR_BAD_ARGUMENT}, {nullptr, "ldap", 1, VLIBC_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        int rc = 0;
        IN_ROOT(root, rc = ldap_nss_set(c.db, c.source, c.add));
        EXPECT_EQ(rc, -1) << (c.db ? c.db : "null") << " " << c.source;
        EXPECT_EQ(VLIBCErrGet(), c.err) << c.source;
    }
    // Checked once after all refused cases, so no single failure may have touched the file.
    EXPECT_EQ(root.Read(NSS_CONF), before);
    int rc = 0;
    IN_ROOT(root, rc = ldap_nss_set("passwd", "ldap", 1));
    EXPECT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(root.Host(NSS_CONF).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // No NSS_CONF is written in this root, so the call has nothing to open and must report
    // VLIBC_ERR_OPEN.
    FixtureRoot empty;
    IN_ROOT(empty, rc = ldap_nss_set("passwd", "ldap", 1));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
}

}  // namespace
