/*
 * Checks the SDK's byte scrambling and its base64 form. Applying VEXOStrCrypt twice gives the text
 * back, and a scrambled byte is never NUL. At any one position, VEXOBufCrypt maps each non-zero
 * byte value to a different non-zero value. VLIBCryptSzEncrypt gives base64 that
 * VEXOEncodingBase64Decode and then VEXOStrCrypt turn back into the text. The random texts come
 * from fixed seeds, so every run tests the same inputs, and the last test checks that refused
 * calls return -1 and clear their string outputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "vexo_crypt.h"
#include "vlibc_error.h"

namespace {

// Builds a text of len bytes, each from 1 to 255, so c_str() ends exactly at len and a strlen over
// the text sees all of it.
std::string random_text(std::mt19937 &rng, size_t len)
{
    std::string s(len, 'x');
    for (auto &c : s) {
        c = static_cast<char>(1 + rng() % 255);  // any byte but NUL, non-ASCII included
    }
    return s;
}

TEST(Crypt, ScrambleUndoesItselfAndKeepsTexts)
{
    std::mt19937 rng(11);
    // Covers lengths 0 to 64 with 20 texts each, and the 80-byte buffers hold the longest text and
    // its NUL.
    for (size_t len = 0; len <= 64; ++len) {
        for (int round = 0; round < 20; ++round) {
            const std::string plain = random_text(rng, len);
            char scrambled[80];
            char back[80];
            // The output size is exactly len + 1, so a text must fit with only one spare byte, for
            // its NUL.
            ASSERT_EQ(0, VEXOStrCrypt(plain.c_str(), scrambled, len + 1));
            ASSERT_EQ(len, strlen(scrambled)) << "a scrambled byte became NUL";
            ASSERT_EQ(0, VEXOStrCrypt(scrambled, back, sizeof back));
            EXPECT_EQ(plain, std::string(back));
        }
    }
}

TEST(Crypt, SubstitutionDependsOnPositionAndHidesTheText)
{
    // Feeds in a run of one repeated byte: the test wants more than 32 distinct output values and
    // fewer than 8 bytes left as 'a', which a position-independent substitution could not give.
    const std::string plain(64, 'a');
    char scrambled[65];
    ASSERT_EQ(0, VEXOStrCrypt(plain.c_str(), scrambled, sizeof scrambled));
    const std::set<char> distinct(scrambled, scrambled + 64);
    EXPECT_GT(distinct.size(), 32U);
    EXPECT_LT(std::count(scrambled, scrambled + 64, 'a'), 8);
    // Every byte value maps to a different value at a given position, all 255 of them.
    for (size_t pos : {0U, 1U, 200U}) {
        std::set<unsigned> images;
        for (unsigned b = 1; b < 256; ++b) {
            // Only byte pos of a zeroed buffer is set and pos + 1 bytes are passed, so out[pos]
            // shows how that position alone maps b. Getting 255 distinct non-zero images for b =
            // 1..255 means a one-to-one map.
            unsigned char in[256] = {};
            unsigned char out[256];
            in[pos] = static_cast<unsigned char>(b);
            ASSERT_EQ(0, VEXOBufCrypt(in, pos + 1, out, sizeof out));
            EXPECT_NE(0U, out[pos]);
            images.insert(out[pos]);
        }
        EXPECT_EQ(255U, images.size()) << pos;
    }
}

TEST(Crypt, EncryptedFormDecodesBack)
{
    std::mt19937 rng(5);
    for (size_t len = 0; len <= 64; ++len) {
        const std::string plain = random_text(rng, len);
        char enc[128];
        // Base64 of len bytes takes 4 characters per started group of 3: len 5 gives (5 + 2) / 3 *
        // 4 = 8. The buffer is exactly that plus the NUL, so an exact fit must succeed.
        const int n = VLIBCryptSzEncrypt(plain.c_str(), enc, (len + 2) / 3 * 4 + 1);
        ASSERT_EQ(static_cast<int>((len + 2) / 3 * 4), n) << len;
        // raw is zeroed so the decoded bytes, which bring no NUL of their own, end as a string for
        // VEXOStrCrypt.
        char raw[128] = {};
        ASSERT_EQ(static_cast<int>(len), VEXOEncodingBase64Decode(enc, raw, sizeof raw));
        char back[128];
        ASSERT_EQ(0, VEXOStrCrypt(raw, back, sizeof back));
        EXPECT_EQ(plain, std::string(back));
    }
}

TEST(Crypt, RefusalsLeaveEmptyResults)
{
    // out starts with non-empty text, so each refusal can be seen to clear it.
    char out[8] = "junk";
    // Eight characters and their NUL need 9 bytes, so an 8-byte output is refused with
    // VLIBC_ERR_BUFFER_TOO_SMALL.
    EXPECT_EQ(-1, VEXOStrCrypt("12345678", out, 8));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    EXPECT_STREQ("", out);
    strcpy(out, "junk");
    // "abcd" needs 8 base64 characters and the NUL.
    EXPECT_EQ(-1, VLIBCryptSzEncrypt("abcd", out, sizeof out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(-1, VLIBCryptSzEncrypt(nullptr, out, sizeof out));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    unsigned char dec[4];
    EXPECT_EQ(-1, VEXOEncodingBase64Decode("not base64!", dec, sizeof dec));
}

}  // namespace
