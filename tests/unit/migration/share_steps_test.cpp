// The sharing and security steps that handle secrets, run over fixture
// trees: stored passwords read back with the project's own crypt functions,
// and the SMB password database rewrite (filter, owner and mode, failure).
#include <gtest/gtest.h>

#include <cstdint>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <dirent.h>
#include <sys/wait.h>

#include "fixture_root.h"
#include "updt_config.h"
#include "vexo_crypt.h"
#include "vlibc_base64.h"
#include "vlibc_file.h"
#include "vlibc_section.h"

namespace {

// Passwords of every length 0..64, printable ASCII mixed with bytes above
// 0x7F; no quote, blank or line break at either end, which the settings
// file's reader would trim.
std::vector<std::string> Passwords() {
    // A fixed seed and a 32-bit linear congruential step give the same 65 generated passwords,
    // lengths 0 to 64, on every run.
    std::vector<std::string> out;
    uint32_t seed = 12345;
    for (size_t len = 0; len <= 64; ++len) {
        std::string pw;
        for (size_t i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            // (seed >> 16) % 0xDE is 0 to 221, so adding 0x21 gives 0x21 to 0xFE, never a blank or
            // control byte; '"' and 0x7F then become 'x'.
            unsigned char c = (unsigned char)(0x21 + (seed >> 16) % 0xDE);  // 0x21..0xFE
            if ('"' == c || 0x7F == c) {
                c = 'x';
            }
            pw += (char)c;
        }
        out.push_back(pw);
    }
    out.push_back("p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac!");  // UTF-8 with a blank inside
    return out;
}

// The clear text of a stored value: base64, then the self-inverse scrambling.
std::string Reveal(const std::string &stored) {
    // Decoding never yields more bytes than the text has, so the zeroed buffer always keeps a
    // terminator.
    std::vector<char> bytes(stored.size() + 1, '\0');
    if (VEXOEncodingBase64Decode(stored.c_str(), bytes.data(), bytes.size()) < 0) {
        return "<not base64>";
    }
    // plain is read as a C string, so the result ends at the first zero byte; the two sentinels
    // mark a failed decode or crypt.
    std::vector<char> plain(stored.size() + 2, '\0');
    if (0 != VEXOStrCrypt(bytes.data(), plain.data(), plain.size())) {
        return "<crypt failed>";
    }
    return plain.data();
}

// The older stored form written by the firmware before this one: base64 of
// the scrambled text, its zero byte included when it falls inside the last
// group of three.
std::string OlderForm(const std::string &pw) {
    std::vector<char> scrambled(pw.size() + 1, '\0');
    EXPECT_EQ(VEXOStrCrypt(pw.c_str(), scrambled.data(), scrambled.size()), 0);
    // A 4-byte password encodes 5 bytes, its zero included, into 8 characters; a 3-byte one
    // encodes 3 bytes into 4; the empty one gives an empty string.
    size_t n = (0 == pw.size() % 3) ? pw.size() : pw.size() + 1;
    std::vector<char> b64(pw.size() * 2 + 8, '\0');
    EXPECT_GE(VLIBCBase64Encode(scrambled.data(), n, b64.data(), b64.size()), 0);
    return b64.data();
}

std::string InfoValue(FixtureRoot &root, const char *key) {
    char buf[4096] = "";
    int rc = -1;
    // The read happens inside the root since VLIBC_INFO_FILE is a fixed path; anything but a
    // positive result, a failed Enter included, gives "<absent>".
    if (root.Enter()) {
        rc = VLIBCFileGetKeyValue(VLIBC_INFO_FILE, key, buf, sizeof buf, 0);
        root.Leave();
    }
    return rc > 0 ? std::string(buf) : std::string("<absent>");
}

TEST(ShareStepsEventPass, StoredThenReEncryptedReadsBackTheOriginal) {
    REQUIRE_FIXTURE_ROOT();
    for (const std::string &pw : Passwords()) {
        FixtureRoot root;
        const std::string others = "runsnmpd=\"no\"\neventmail1=\"a@b.c\"\n";
        root.Write(VLIBC_INFO_FILE, others + "eventpass=\"" + pw + "\"\n", 0600);
        int rc = 0;
        // The plain eventpass key must be gone and eventpasscrypted must hold exactly the older
        // form.
        IN_ROOT(root, rc = UpdateEventPassToCrypted());
        ASSERT_EQ(rc, 0) << pw.size();
        std::string older = InfoValue(root, "eventpasscrypted");
        EXPECT_EQ(InfoValue(root, "eventpass"), "<absent>") << pw.size();
        EXPECT_EQ(older, OlderForm(pw)) << pw.size();
        EXPECT_EQ(Reveal(older), pw) << pw.size();

        // The second step re-encodes the older form as VLIBCryptSzEncrypt does, and Reveal still
        // gives the original back.
        IN_ROOT(root, rc = UpdateEventPassReEncrypt());
        ASSERT_EQ(rc, 0) << pw.size();
        std::string current = InfoValue(root, "eventpasscrypted");
        EXPECT_EQ(Reveal(current), pw) << pw.size();
        std::vector<char> expect(pw.size() * 2 + 8);
        ASSERT_GE(VLIBCryptSzEncrypt(pw.c_str(), expect.data(), expect.size()), 0);
        EXPECT_EQ(current, expect.data()) << pw.size();
        // The rest of the settings file and its mode stay.
        std::string text = root.Read(VLIBC_INFO_FILE);
        // The other keys keep their text and order; the crypted key comes last.
        EXPECT_EQ(text, others + "eventpasscrypted=\"" + current + "\"\n");
        struct stat st;
        ASSERT_EQ(stat(root.Host(VLIBC_INFO_FILE).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST(ShareStepsEventPass, NothingStoredNothingDoneAndBadStoredFormFails) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    root.Write(VLIBC_INFO_FILE, "runsnmpd=\"no\"\n");
    int rc = 0;
    IN_ROOT(root, rc = UpdateEventPassToCrypted());
    EXPECT_EQ(rc, 0);
    IN_ROOT(root, rc = UpdateEventPassReEncrypt());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(root.Read(VLIBC_INFO_FILE), "runsnmpd=\"no\"\n");

    // '*' is outside the base64 alphabet, so re-encryption fails and the file stays as it was.
    root.Write(VLIBC_INFO_FILE, "eventpasscrypted=\"not*base64\"\n");
    IN_ROOT(root, rc = UpdateEventPassReEncrypt());
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(root.Read(VLIBC_INFO_FILE), "eventpasscrypted=\"not*base64\"\n");
}

TEST(ShareStepsSmsPass, ReEncryptedReadsBackTheOriginal) {
    REQUIRE_FIXTURE_ROOT();
    for (const std::string &pw : Passwords()) {
        if (pw.empty()) {
            continue;
        }
        FixtureRoot root;
        // The clickatell section precedes vexosms so the check below can see that the rewrite
        // leaves it alone.
        root.Write("/usr/vexo/etc/vexosms.conf",
                   "[clickatell]\n\tapi=\"x\"\n[vexosms]\n\tuser=\"me\"\n\tpasswd=\"" + OlderForm(pw) + "\"\n");
        int rc = 0;
        IN_ROOT(root, rc = UpdateSmsPassReEncrypt());
        ASSERT_EQ(rc, 0) << pw.size();
        char buf[4096] = "";
        IN_ROOT(root,
                rc = VLIBCFileGetSectionValue("/usr/vexo/etc/vexosms.conf", "vexosms", "passwd", buf, sizeof buf));
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(Reveal(buf), pw) << pw.size();
        char user[64] = "";
        IN_ROOT(root,
                rc = VLIBCFileGetSectionValue("/usr/vexo/etc/vexosms.conf", "vexosms", "user", user, sizeof user));
        EXPECT_STREQ(user, "me");
        // rfind with position 0 is a starts-with test.
        EXPECT_EQ(root.Read("/usr/vexo/etc/vexosms.conf").rfind("[clickatell]\n\tapi=\"x\"\n", 0), 0u);
    }
    // No file, no section, no key: nothing to move.
    FixtureRoot root;
    int rc = 0;
    // A root without vexosms.conf counts as nothing to do, not as a failure.
    IN_ROOT(root, rc = UpdateSmsPassReEncrypt());
    EXPECT_EQ(rc, 0);
}

#define SMBPASSWD "/usr/vexo/etc/private/smbpasswd"

TEST(ShareStepsSmbPasswd, DropsSystemAccountsKeepsOwnerAndMode) {
    REQUIRE_FIXTURE_ROOT();
    const std::string longUser(5000, 'u');  // longer than any line buffer
    // Kept: comments, blank lines, uid 1024 and up, negative, non-numeric, empty, "12 " with its
    // trailing blank, overflowing, colon-less, a 5000-character user and a tab-led line.
    const std::string kept =
        "# samba password file\n"
        "\n"
        "   \n"
        "alice:1024:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-5F0A1B2C:\n"
        "bob:4294967296:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:[U          ]:LCT-00000000:\n"
        "neg:-1:XXXX:XXXX:[U          ]:LCT-00000000:\n"
        "neg5:-5:XXXX:XXXX:[U          ]:LCT-00000000:\n"
        "word:abc:XXXX:XXXX:[U          ]:\n"
        "empty::XXXX:XXXX:[U          ]:\n"
        "space:12 :XXXX:\n"
        "nocolon\n"
        "huge:99999999999999999999999:XXXX:\n" +
        longUser + ":2000:XXXX:XXXX:[U          ]:\n" + "\ttabbed:1500:XXXX:\n";
    // Dropped: uids 0 to 1023, read with a leading blank or plus sign accepted, so admin's 1023
    // goes while alice's 1024 stays.
    const std::string dropped =
        "root:0:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-5F0A1B2C:\n"
        "  admin:1023:XXXX:XXXX:[U          ]:\n"
        "guest:+501:XXXX:\n"
        "lead: 7:XXXX:\n";
    FixtureRoot root;
    // Dropped lines come first, so the output must equal kept exactly.
    root.Write(SMBPASSWD, dropped + kept, 0600);
    // Group 1234 comes only from this chown, so the check below shows it is carried over to the
    // rewritten file.
    ASSERT_EQ(chown(root.Host(SMBPASSWD).c_str(), 0, 1234), 0);
    int rc = 0;
    IN_ROOT(root, rc = UpdateSmbPasswd());
    ASSERT_EQ(rc, 0);
    // EXPECT_TRUE keeps a failure message to 600 characters instead of a diff holding the
    // 5000-character line.
    EXPECT_TRUE(root.Read(SMBPASSWD) == kept) << root.Read(SMBPASSWD).substr(0, 600);
    struct stat st;
    ASSERT_EQ(stat(root.Host(SMBPASSWD).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, 1234u);
    // Nothing left beside it, and a second run changes nothing.
    root.Write("/ls", "");
    // ls -A also lists dot files, so a leftover temporary or backup file of any name would show.
    ASSERT_EQ(system(("ls -A '" + root.Host("/usr/vexo/etc/private") + "' > '" + root.Host("/ls") + "'").c_str()), 0);
    EXPECT_EQ(root.Read("/ls"), "smbpasswd\n");
    IN_ROOT(root, rc = UpdateSmbPasswd());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(root.Read(SMBPASSWD), kept);
}

TEST(ShareStepsSmbPasswd, MissingOrLinkedDatabaseIsAFailureWithoutChange) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    int rc = 0;
    // No database at all is a failure, unlike the missing SMS file.
    IN_ROOT(root, rc = UpdateSmbPasswd());
    EXPECT_EQ(rc, -1);
    root.Write("/etc/shadow", "root:0:x:\n");
    root.Mkdirs("/usr/vexo/etc/private");
    // The database is a link to the fixture's /etc/shadow; the step must refuse it, leaving the
    // target's content and the link itself (checked with lstat) unchanged.
    ASSERT_EQ(symlink("/etc/shadow", root.Host(SMBPASSWD).c_str()), 0);
    IN_ROOT(root, rc = UpdateSmbPasswd());
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(root.Read("/etc/shadow"), "root:0:x:\n");
    struct stat st;
    ASSERT_EQ(lstat(root.Host(SMBPASSWD).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A full file system while the new database is written: the old one stays
// byte for byte and no partial copy is left.
TEST(ShareStepsSmbPasswd, FullFileSystemLeavesTheOldDatabase) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    root.Mkdirs("/usr/vexo/etc/private");
    // Only the child gets the new namespace and tmpfs, which end with it.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (0 == pid) {
        // A private mount namespace in a child, so the tmpfs goes with it.
        if (0 != unshare(CLONE_NEWNS) || 0 != mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            0 != mount("tmpfs", root.Host("/usr/vexo/etc/private").c_str(), "tmpfs", 0, "size=8k")) {
            // 77 tells the parent the tmpfs could not be set up, which it turns into a skip.
            _exit(77);
        }
        std::string old;
        // Lines of 45 to 47 bytes make 5530 bytes, 5543 with root's; the filtered copy without
        // root is 5530 bytes, and both cannot share 8192.
        for (int i = 0; i < 120; ++i) {
            old += "user" + std::to_string(i) + ":" + std::to_string(2000 + i) + ":XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:\n";
        }
        old += "root:0:XXXX:\n";
        root.Write(SMBPASSWD, old, 0600);
        // 78 means the database did not fit or the root was not entered; the parent counts it as a
        // failure.
        if (root.Read(SMBPASSWD) != old || !root.Enter()) {
            _exit(78);
        }
        int rc = UpdateSmbPasswd();
        root.Leave();
        std::string ls;
        bool onlyOne = true;
        // Anything but ".", ".." and smbpasswd is a partial copy left behind.
        if (DIR *d = opendir(root.Host("/usr/vexo/etc/private").c_str())) {
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                onlyOne = onlyOne && (n == "." || n == ".." || n == "smbpasswd");
            }
            closedir(d);
        }
        // _exit skips the test framework's exit handlers in the child; status 0 only when the step
        // failed, the database is unchanged and nothing lies beside it.
        _exit(rc == -1 && root.Read(SMBPASSWD) == old && onlyOne ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (77 == WEXITSTATUS(status)) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
