/*
 * Checks the base64 encoder and decoder four ways: against fixed vectors in both directions, on
 * malformed text, at exact buffer limits, and in random round trips. Each call returns the count
 * of characters or bytes written, or -1 with a code read back through VLIBCErrGet.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vlibc_base64.h"
#include "vlibc_error.h"

namespace {

TEST(Base64, KnownVectorsBothWays)
{
    // RFC 4648 test vectors, plus bytes that use the last two symbols.
    const struct {
        std::string plain;
        const char *encoded;
    } cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto &c : cases) {
        char enc[64];
        // The encoder's return value excludes the terminating NUL, which is why it is compared
        // with strlen.
        EXPECT_EQ((int)strlen(c.encoded), VLIBCBase64Encode(c.plain.data(), c.plain.size(), enc, sizeof enc)) << c.encoded;
        EXPECT_STREQ(c.encoded, enc);
        unsigned char dec[64];
        ASSERT_EQ((int)c.plain.size(), VLIBCBase64Decode(c.encoded, dec, sizeof dec)) << c.encoded;
        EXPECT_EQ(c.plain, std::string(reinterpret_cast<char *>(dec), c.plain.size()));
    }
}

TEST(Base64, RejectsWhatIsNotBase64)
{
    // Each case fails for its own reason: missing padding, a short length, too much padding, a pad
    // in front, a pad mid-text, a newline, a space, a foreign symbol, or data after the pad. Each
    // must also set VLIBC_ERR_MALFORMED.
    const char *bad[] = {"Zg=", "Zg", "Z===", "=Zg=", "Zg==Zg==", "Zm9v\n", "Zm 9", "Zm9*", "Zg=a"};
    for (const char *text : bad) {
        unsigned char out[16];
        EXPECT_EQ(-1, VLIBCBase64Decode(text, out, sizeof out)) << text;
        EXPECT_EQ(VLIBC_ERR_MALFORMED, VLIBCErrGet()) << text;
    }
}

TEST(Base64, SizesAreExactLimits)
{
    char enc[9];
    // "foobar" needs 8 characters and the NUL: 9 fits, 8 does not.
    EXPECT_EQ(8, VLIBCBase64Encode("foobar", 6, enc, 9));
    EXPECT_EQ(-1, VLIBCBase64Encode("foobar", 6, enc, 8));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    // After a refused encode, the output buffer is expected to hold an empty string.
    EXPECT_STREQ("", enc);
    unsigned char dec[6];
    EXPECT_EQ(6, VLIBCBase64Decode("Zm9vYmFy", dec, 6));
    // Decoded output needs no terminator, so exactly 6 bytes is enough and 5 is not.
    EXPECT_EQ(-1, VLIBCBase64Decode("Zm9vYmFy", dec, 5));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    // A null input with a non-zero length is refused as a bad argument.
    EXPECT_EQ(-1, VLIBCBase64Encode(nullptr, 3, enc, sizeof enc));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    // A length whose group count would wrap a 32-bit product is refused.
    EXPECT_EQ(-1, VLIBCBase64Encode("x", SIZE_MAX, enc, sizeof enc));
}

TEST(Base64, RandomRoundTrips)
{
    // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 rng(7);
    for (size_t len = 0; len < 300; ++len) {
        std::vector<unsigned char> in(len);
        for (auto &b : in) {
            b = static_cast<unsigned char>(rng());
        }
        // Exact encoded size plus the NUL. For len 4: (4+2)/3*4 = 8 symbols, and 9 bytes in all.
        std::vector<char> enc((len + 2) / 3 * 4 + 1);
        ASSERT_EQ((int)enc.size() - 1, VLIBCBase64Encode(in.data(), len, enc.data(), enc.size()));
        // One byte larger than len, so even len 0 passes a capacity of 1.
        std::vector<unsigned char> out(len + 1);
        ASSERT_EQ((int)len, VLIBCBase64Decode(enc.data(), out.data(), out.size()));
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << len;
    }
}

}  // namespace
