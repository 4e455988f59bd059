// The small string routines.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vlibc_error.h"
#include "vlibc_string.h"

namespace {

// Frees whatever list p points to when the guard goes out of scope, so an ASSERT that returns
// early does not leak. Calls that take &l.p may replace the pointer, and the guard then frees the
// new block.
struct ListGuard {
    VLIBC_SZLIST *p;
    ~ListGuard() { VLIBCSzListFree(p); }
};

// Copies each item into a std::string, so the result can still be compared after later calls have
// moved or changed the list.
std::vector<std::string> Items(const VLIBC_SZLIST *pList) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < pList->nItem; ++i) {
        v.emplace_back(VLIBCSzListGet(pList, i));
    }
    return v;
}

// Per the cases, the routine strips space, tab, CR and LF from both ends, but not \v or \f. It
// then drops one pair of double quotes only when the trimmed text both starts and ends with one,
// so a lone quote or a one-sided quote stays. The return value is the length of the result.
TEST(Str, TrimSpace) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"  \t\"word\" \r\n", "word"},
        {"\"", "\""},
        {"\"\"", ""},
        {" \" ", "\""},
        {"\"a", "\"a"},
        {"a\"", "a\""},
        {"\" inner \"", " inner "},
        {"\"a\"b\"", "a\"b"},
        {"'single'", "'single'"},
        {"\v\fx\v", "\v\fx\v"},
        {" \t\r\n", ""},
        {"", ""},
        {"plain", "plain"},
        {"a b", "a b"},
    };
    // Each case runs three ways: into a separate buffer, with a null destination (in place in
    // buf), and with the destination equal to the source.
    for (const Case &c : cases) {
        std::string buf = c.in;
        char dest[64];
        // Filling dest with 'X' first proves the routine writes its own terminator.
        memset(dest, 'X', sizeof(dest));
        EXPECT_EQ(static_cast<int>(strlen(c.out)), VLIBCStrTrimSpace(buf.data(), dest)) << c.in;
        EXPECT_STREQ(c.out, dest) << c.in;
        EXPECT_EQ(static_cast<int>(strlen(c.out)), VLIBCStrTrimSpace(buf.data(), nullptr));
        EXPECT_STREQ(c.out, buf.c_str());
        std::string again = c.in;
        EXPECT_EQ(static_cast<int>(strlen(c.out)), VLIBCStrTrimSpace(again.data(), again.data()));
        EXPECT_STREQ(c.out, again.c_str());
    }
    char text[] = "  overlap  ";
    VLIBCErrSet(0);
    // A destination that overlaps the source at another offset is refused with BAD_ARGUMENT, and
    // the text is left as it was.
    EXPECT_EQ(-1, VLIBCStrTrimSpace(text, text + 2));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_STREQ("  overlap  ", text);
    EXPECT_EQ(-1, VLIBCStrTrimSpace(nullptr, nullptr));
}

// Sep keeps empty fields, so n delimiters give n + 1 pieces: ",," gives three empty strings. Tok
// drops the empty fields. Any single character of delim separates, and both return the number of
// pieces they added.
TEST(Str, SepAndTok) {
    struct Case {
        const char *text;
        const char *delim;
        std::vector<std::string> sep, tok;
    } cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}, {"a", "b", "c"}},
        {",a,,b,", ",", {"", "a", "", "b", ""}, {"a", "b"}},
        {"", ",", {""}, {}},
        {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a;b,c", ",;", {"a", "b", "c"}, {"a", "b", "c"}},
        {"no-delim", ",", {"no-delim"}, {"no-delim"}},
        {",,", ",", {"", "", ""}, {}},
    };
    for (const Case &c : cases) {
        ListGuard l{VLIBCSzListAlloc(0)};
        // "kept" stays at the front of the expected items, which shows that Sep appends to the
        // list rather than replacing its contents.
        ASSERT_EQ(0, VLIBCSzListPush(&l.p, "kept"));
        EXPECT_EQ(static_cast<int>(c.sep.size()), VLIBCStrSep(c.text, c.delim, &l.p)) << c.text;
        std::vector<std::string> want = c.sep;
        want.insert(want.begin(), "kept");
        EXPECT_EQ(want, Items(l.p));
        ListGuard t{VLIBCSzListAlloc(0)};
        EXPECT_EQ(static_cast<int>(c.tok.size()), VLIBCStrTok(c.text, c.delim, &t.p)) << c.text;
        EXPECT_EQ(c.tok, Items(t.p));
    }
    ListGuard l{VLIBCSzListAlloc(0)};
    EXPECT_EQ(-1, VLIBCStrSep(nullptr, ",", &l.p));
    EXPECT_EQ(-1, VLIBCStrTok("a", nullptr, &l.p));
    EXPECT_EQ(-1, VLIBCStrSep("a", ",", nullptr));
    // Many pieces make the list expand.
    std::string many;
    for (int i = 0; i < 500; ++i) {
        many += "piece" + std::to_string(i) + ",";
    }
    // 500 pieces, each followed by ',', give 501 items, the last one empty. Index 499 holding
    // "piece499" shows that the refused calls above added nothing to l.
    EXPECT_EQ(501, VLIBCStrSep(many.c_str(), ",", &l.p));
    EXPECT_STREQ("piece499", VLIBCSzListGet(l.p, 499));
}

// The text is split at the first '=' only ("k=a=b" gives the value "a=b"). Each side is trimmed
// like TrimSpace. A key that is empty after trimming, or a text with no '=', returns -1 with
// BAD_ARGUMENT and leaves the list empty.
TEST(Str, SepPair) {
    struct Case {
        const char *text;
        int rc;
        const char *key;
        const char *value;
    } cases[] = {
        {"key=value", 0, "key", "value"},
        {"  key = \"quoted value\" \n", 0, "key", "quoted value"},
        {"k=a=b", 0, "k", "a=b"},
        {"k=", 0, "k", ""},
        {"\"\"=v", -1, nullptr, nullptr},
        {" =v", -1, nullptr, nullptr},
        {"no equals", -1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        ListGuard l{VLIBCSzListAlloc(0)};
        VLIBCErrSet(0);
        EXPECT_EQ(c.rc, VLIBCStrSepPair(c.text, &l.p)) << c.text;
        if (0 == c.rc) {
            EXPECT_EQ((std::vector<std::string>{c.key, c.value}), Items(l.p));
        } else {
            EXPECT_EQ(0, l.p->nItem);
            EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
        }
    }
}

// Only the first match is replaced: "aaa" becomes "bbaa". The call returns 1 when it replaced and
// 0 when nothing was found. For "abcdef"/"xyz" with size 4, the formula gives 6 - 3 + 0 + 1 = 4,
// yet the call fails because the unchanged 7 bytes do not fit.
TEST(Str, ReplaceAndRemove) {
    struct Case {
        const char *text;
        const char *pattern;
        const char *repl;
        int32_t size;
        int rc;
        const char *out;
        int32_t err;
    } cases[] = {
        {"hello world", "world", "there", 64, 1, "hello there", 0},
        {"aaa", "a", "bb", 64, 1, "bbaa", 0},
        {"abc", "x", "y", 64, 0, "abc", 0},
        {"abc", "b", "", 64, 1, "ac", 0},
        // Exactly strlen(text) - strlen(pattern) + strlen(repl) + 1.
        {"abc", "b", "XYZ", 6, 1, "aXYZc", 0},
        {"abc", "b", "XYZ", 5, -1, nullptr, VLIBC_ERR_BUFFER_TOO_SMALL},
        // Checked before searching, found or not.
        {"abc", "q", "XYZ", 5, -1, nullptr, VLIBC_ERR_BUFFER_TOO_SMALL},
        // Not found: the unchanged text must fit too.
        {"abcdef", "xyz", "", 4, -1, nullptr, VLIBC_ERR_BUFFER_TOO_SMALL},
        {"abcdef", "cde", "", 4, 1, "abf", 0},
    };
    for (const Case &c : cases) {
        char out[64];
        // Prefilling with 'Z' and ending with a terminator means a missing write shows up as a
        // wrong string and never as a read past the buffer.
        memset(out, 'Z', sizeof(out));
        out[sizeof(out) - 1] = '\0';
        std::string text = c.text;
        VLIBCErrSet(0);
        EXPECT_EQ(c.rc, VLIBCStrReplace(text.data(), c.pattern, c.repl, out, c.size)) << c.text << c.pattern;
        EXPECT_EQ(c.err, VLIBCErrGet());
        if (c.rc >= 0) {
            EXPECT_STREQ(c.out, out);
            // In place in a buffer of the same size.
            char inplace[64];
            snprintf(inplace, sizeof(inplace), "%s", c.text);
            // A null output rewrites the text in its own buffer, with size as that buffer's
            // capacity.
            EXPECT_EQ(c.rc, VLIBCStrReplace(inplace, c.pattern, c.repl, nullptr, sizeof(inplace)));
            EXPECT_STREQ(c.out, inplace);
        }
        // With a separate output buffer, the source text must come back unchanged.
        EXPECT_EQ(c.text, text);
    }
    char buf[32] = "remove-me-please";
    EXPECT_EQ(1, VLIBCStrRemove(buf, "-me", nullptr, sizeof(buf)));
    EXPECT_STREQ("remove-please", buf);
    // The second call finds no "-me" left, so it returns 0 and changes nothing.
    EXPECT_EQ(0, VLIBCStrRemove(buf, "-me", nullptr, sizeof(buf)));
    EXPECT_EQ(-1, VLIBCStrReplace(nullptr, "a", "b", nullptr, 8));
    EXPECT_EQ(-1, VLIBCStrReplace(buf, nullptr, "b", nullptr, 8));
    EXPECT_EQ(-1, VLIBCStrReplace(buf, "a", nullptr, nullptr, 8));
    // A replacement taken from the text being shifted.
    char self[32] = "abcdef";
    // The replacement points into the text being shifted. The result "bcdefbcdef" shows that it is
    // read as it was before the shift: "a" is replaced by "bcdef", then the rest "bcdef" follows.
    EXPECT_EQ(1, VLIBCStrReplace(self, "a", self + 1, nullptr, sizeof(self)));
    EXPECT_STREQ("bcdefbcdef", self);
}

TEST(Str, CaseLower) {
    char out[16];
    char text[] = "MiXeD 123";
    // "MiXeD 123" is 9 bytes plus its terminator, so 10 is the smallest size accepted. The next
    // call shows that 9 is refused.
    EXPECT_EQ(out, VLIBCStrCaseLower(text, out, 10));
    EXPECT_STREQ("mixed 123", out);
    EXPECT_STREQ("MiXeD 123", text);
    VLIBCErrSet(0);
    EXPECT_EQ(nullptr, VLIBCStrCaseLower(text, out, 9));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    // A null output lowers the text in place and returns the text pointer.
    EXPECT_EQ(text, VLIBCStrCaseLower(text, nullptr, sizeof(text)));
    EXPECT_STREQ("mixed 123", text);
    EXPECT_EQ(nullptr, VLIBCStrCaseLower(nullptr, out, 16));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    // Bytes above 127 are left alone in the C locale.
    char high[] = "\xC4X";
    EXPECT_STREQ("\xC4x", VLIBCStrCaseLower(high, nullptr, sizeof(high)));
}

// A null buffer is first allocated at 1024 bytes. 3 + 1020 + 1 fills it exactly without growth,
// and one more byte doubles it to 2048. Appending 5000 bytes to 1024 characters needs 6025 bytes,
// more than doubling gives, so cb becomes 2048 + 5000 + 1.
TEST(Str, CatGrowth) {
    char *buf = nullptr;
    int32_t cb = 0;
    EXPECT_EQ(0, VLIBCStrCat(&buf, &cb, "abc"));
    EXPECT_EQ(1024, cb);
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(0, VLIBCStrCat(&buf, &cb, ""));
    EXPECT_EQ(1024, cb);
    // 3 + 1020 + 1 = 1024: fits exactly.
    std::string fill(1020, 'f');
    EXPECT_EQ(0, VLIBCStrCat(&buf, &cb, fill.c_str()));
    EXPECT_EQ(1024, cb);
    EXPECT_EQ(0, VLIBCStrCat(&buf, &cb, "g"));
    EXPECT_EQ(2048, cb);
    std::string big(5000, 'h');
    EXPECT_EQ(0, VLIBCStrCat(&buf, &cb, big.c_str()));
    EXPECT_EQ(2048 + 5001, cb);
    EXPECT_EQ("abc" + fill + "g" + big, std::string(buf));
    free(buf);

    // A first text of 1023 bytes or more gets exactly its size.
    buf = nullptr;
    cb = 0;
    std::string t1023(1023, 't');
    EXPECT_EQ(0, VLIBCStrCat(&buf, &cb, t1023.c_str()));
    // 1023 characters plus the terminator still fit the default 1024. The 2000-character text then
    // gets exactly 2001.
    EXPECT_EQ(1024, cb);
    free(buf);
    buf = nullptr;
    cb = 0;
    std::string t2000(2000, 't');
    EXPECT_EQ(0, VLIBCStrCat(&buf, &cb, t2000.c_str()));
    EXPECT_EQ(2001, cb);
    EXPECT_EQ(t2000, buf);
    EXPECT_EQ(-1, VLIBCStrCat(nullptr, &cb, "x"));
    EXPECT_EQ(-1, VLIBCStrCat(&buf, nullptr, "x"));
    // The error code is checked only after the second refused call; both report BAD_ARGUMENT.
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    free(buf);
}

// ";," decodes to ':' and ";;" to ';'. A ';' followed by anything else, or standing at the end,
// stops the output. For "x;;;y", ";;" gives ';' and ";y" stops, so the result is "x;". The return
// value is the decoded length.
TEST(Str, DecodeColon) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"a;,b;;c", "a:b;c"}, {"a;xb", "a"}, {"plain", "plain"}, {";,;,", "::"},
        {"end;", "end"},      {";;;,", ";:"}, {"", ""},          {"x;;;y", "x;"},
    };
    for (const Case &c : cases) {
        char out[32];
        EXPECT_EQ(static_cast<int>(strlen(c.out)), VLIBCStrDecodeColon(c.in, out, sizeof(out))) << c.in;
        EXPECT_STREQ(c.out, out);
    }
    char out[8];
    VLIBCErrSet(0);
    // Seven characters need 8 bytes with the terminator, so size 7 is refused and size 8 returns
    // 7.
    EXPECT_EQ(-1, VLIBCStrDecodeColon("1234567", out, 7));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    EXPECT_EQ(7, VLIBCStrDecodeColon("1234567", out, 8));
    // Passing the same buffer as input and output is refused with BAD_ARGUMENT.
    EXPECT_EQ(-1, VLIBCStrDecodeColon(out, out, 8));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCStrDecodeColon(nullptr, out, 8));
}

TEST(Str, Get) {
    // The result is heap memory owned by the caller and released with free.
    char *s = VLIBCStrGet("%s-%d", "short", 42);
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("short-42", s);
    free(s);
    // Longer than the first 256 bytes: formatted a second time.
    std::string longer(1000, 'L');
    s = VLIBCStrGet("<%s>", longer.c_str());
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("<" + longer + ">", s);
    free(s);
    // 255 characters plus the terminator exactly fill the 256 bytes of the first attempt, the
    // boundary case for the second formatting pass.
    std::string exact(255, 'e');
    s = VLIBCStrGet("%s", exact.c_str());
    EXPECT_EQ(exact, s);
    free(s);
    VLIBCErrSet(0);
    // Callers that build the format at run time can hand in null.
    const char *noFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    EXPECT_EQ(nullptr, VLIBCStrGet(noFormat));
#pragma GCC diagnostic pop
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

// Every character, the space and quote included, gets a backslash in front, so a text of n bytes
// needs 2n + 1: "a b'" needs 9. When the buffer is too small, the call returns -1 but keeps every
// whole pair that fits: with 8 bytes, "abcd" leaves three pairs plus the terminator, and with 4,
// "ab" leaves one pair.
TEST(Str, EscapeAll) {
    char out[16];
    EXPECT_EQ(0, VLIBCStrEscapeAll("a b'", out, 9));
    EXPECT_STREQ("\\a\\ \\b\\'", out);
    EXPECT_EQ(0, VLIBCStrEscapeAll("", out, 1));
    EXPECT_STREQ("", out);
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCStrEscapeAll("abcd", out, 8));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    EXPECT_STREQ("\\a\\b\\c", out);
    EXPECT_EQ(-1, VLIBCStrEscapeAll("ab", out, 4));
    EXPECT_STREQ("\\a", out);
    EXPECT_EQ(-1, VLIBCStrEscapeAll(nullptr, out, 4));
    // A zero size is refused even for a one-character text.
    EXPECT_EQ(-1, VLIBCStrEscapeAll("a", out, 0));
}

}  // namespace
