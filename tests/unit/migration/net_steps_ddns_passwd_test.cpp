// UpdateDDNSPasswd over a fixture tree: every provider password is stored in
// the form the DDNS client reads back (scrambled, base64), once.
#include <gtest/gtest.h>

#include <string>

#include "fixture_root.h"
#include "updt_config.h"
#include "vexo_crypt.h"

namespace {

// Reverses the stored form by decoding the base64 and running the raw bytes through VEXOBufCrypt.
// A bracketed marker is returned instead when either stage fails, so a failed expectation shows
// which stage failed.
std::string Plain(const std::string &stored) {
    char raw[256];
    int n = VEXOEncodingBase64Decode(stored.c_str(), raw, sizeof raw);
    if (n < 0) {
        return "<not base64>";
    }
    char plain[256];
    if (VEXOBufCrypt(raw, static_cast<size_t>(n), plain, sizeof plain) != 0) {
        return "<crypt failed>";
    }
    return std::string(plain, static_cast<size_t>(n));
}

// Returns the value after the first "\tpasswd=" of the first [section] with that name. It returns
// a bracketed marker when the section is missing or when the key is found only past the next
// section, as for NoIP.
std::string Passwd(const std::string &text, const std::string &section) {
    size_t at = text.find("[" + section + "]\n");
    if (at == std::string::npos) {
        return "<no section>";
    }
    size_t end = text.find("\n[", at + 1);
    size_t key = text.find("\tpasswd=", at);
    if (key == std::string::npos || (end != std::string::npos && key > end)) {
        return "<no passwd>";
    }
    key += 8;
    return text.substr(key, text.find('\n', key) - key);
}

TEST(UpdateDDNSPasswd, EncryptsEveryProviderPasswordThatFits) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    const std::string fits(129, 'p');     // 172 characters of base64: fits
    const std::string tooLong(130, 'q');  // 176: left as it is
    root.Write("/etc/ddns.conf", "[Vexonic]\n\tusername=u1\n\tpasswd=Secret One\n[DynDNS]\n\tpasswd=" + fits +
                                     "\n[Long]\n\tpasswd=" + tooLong + "\n[NoIP]\n\tusername=u3\n[DynDNS]\n\tx=1\n");
    int rc = -1;
    IN_ROOT(root, rc = UpdateDDNSPasswd());
    EXPECT_EQ(rc, 0);
    const std::string text = root.Read("/etc/ddns.conf");
    EXPECT_NE(Passwd(text, "Vexonic"), "Secret One");
    EXPECT_EQ(Plain(Passwd(text, "Vexonic")), "Secret One");
    EXPECT_EQ(Passwd(text, "DynDNS").size(), 172u);
    // A provider written twice is encrypted once.
    EXPECT_EQ(Plain(Passwd(text, "DynDNS")), fits);
    EXPECT_EQ(Passwd(text, "Long"), tooLong);
    EXPECT_EQ(Passwd(text, "NoIP"), "<no passwd>");
}

// Without /etc/ddns.conf the step succeeds and creates no file.
TEST(UpdateDDNSPasswd, MissingFileIsNoFailure) {
    REQUIRE_FIXTURE_ROOT();
    FixtureRoot root;
    int rc = -1;
    IN_ROOT(root, rc = UpdateDDNSPasswd());
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(root.Exists("/etc/ddns.conf"));
}

}  // namespace
