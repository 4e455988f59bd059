// Sectioned files: header and body rules, the readers, and the add, set and
// remove rewrites, with crudini as a real peer where it is installed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv_test_util.h"
#include "vlibc_error.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

using kvtest::ReadFile;
using kvtest::ScratchDir;
using kvtest::WriteFile;

namespace {

// Builds a hash from the pairs; each set takes &h because the hash may move as it grows, so only
// the returned pointer is valid. The caller frees it.
VLIBC_SZHASH *MakeHash(std::initializer_list<std::pair<const char *, const char *>> kv) {
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    for (const auto &p : kv)
        EXPECT_GE(VLIBCSzHashSetValue(&h, p.first, p.second), 0);
    return h;
}

// Turns the hash into a sorted map so comparisons ignore slot order; keys and values sit at
// offsets from the start of the hash block, and a zero key offset marks an empty slot.
std::map<std::string, std::string> HashToMap(const VLIBC_SZHASH *h) {
    std::map<std::string, std::string> m;
    const char *base = reinterpret_cast<const char *>(h);
    for (int32_t i = 0; i < h->nSlots; ++i) {
        if (h->slots[i].offKey) m[base + h->slots[i].offKey] = base + h->slots[i].offValue;
    }
    return m;
}

// Trailing blanks or CR after ']' still make a header, while text after it or a leading blank does
// not; the name is everything between the brackets, exact in case, so "[ global ]" matches only "
// global " and "[a]]" does not match "a". A header needs no newline.
TEST(SectionLine, HeaderAndMatchTable) {
    struct {
        const char *line;
        const char *name;
        int isHeader;
        int match;
    } cases[] = {
        {"[global]   \n", "global", 1, 1},
        {"[global]\t\r\n", "global", 1, 1},
        {"[Global]\n", "global", 1, 0},
        {"[global] x\n", "global", 0, 0},
        {"[ global ]\n", "global", 1, 0},
        {"[ global ]\n", " global ", 1, 1},
        {"[globalx]\n", "global", 1, 0},
        {"[glob]\n", "global", 1, 0},
        {"[]\n", "", 1, 1},
        {"[\n", "", 0, 0},
        {" [a]\n", "a", 0, 0},
        {"[a]", "a", 1, 1},
        {"[a]]\n", "a", 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.isHeader, VLIBCFileIsSectionLine(c.line, strlen(c.line))) << c.line;
        EXPECT_EQ(c.match, VLIBCFileMatchSection(c.line, strlen(c.line), c.name)) << c.line;
    }
    // A null line is simply not a header (0, no error), while matching against null fails with -1
    // and BAD_ARGUMENT, as does a null name.
    EXPECT_EQ(0, VLIBCFileIsSectionLine(nullptr, 3));
    EXPECT_EQ(-1, VLIBCFileMatchSection(nullptr, 3, "a"));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileMatchSection("[a]", 3, nullptr));
}

// Accepted formats put the key, '=', the value and a closing newline in that order, and null is
// accepted too; a missing final newline, a newline between the fields or '=' before both fields is
// refused.
TEST(SectionFormat, CheckTable) {
    struct {
        const char *format;
        int ok;
    } cases[] = {
        {nullptr, 1},   {"%s=%s\n", 1}, {"\t%s=%s\n", 1}, {"\t%s=\"%s\"\n", 1},
        {"%s:%s\n", 0}, {"%s=%s", 0},   {"=%s%s\n", 0},   {"%s=\n%s", 0},
    };
    for (const auto &c : cases) {
        // The code is cleared first, so after the call it is 0 for an accepted format and
        // MALFORMED for a refused one.
        VLIBCErrSet(0);
        EXPECT_EQ(c.ok, VLIBCFileCheckFormat(c.format)) << (c.format ? c.format : "(null)");
        EXPECT_EQ(c.ok ? 0 : VLIBC_ERR_MALFORMED, VLIBCErrGet());
    }
}

TEST(SzHash2File, SlotOrderAndRefusals) {
    ScratchDir dir;
    const std::string f = dir / "out";
    // Inserted as c, a, b but written a, b, c, as the expected text shows: the writer follows the
    // hash's slots, not the order of insertion.
    VLIBC_SZHASH *h = MakeHash({{"c", "3"}, {"a", "1"}, {"b", "2"}});
    FILE *fp = fopen(f.c_str(), "we");
    ASSERT_NE(nullptr, fp);
    EXPECT_EQ(0, VLIBCSzHash2File(fp, "s", h, "\t%s=\"%s\"\n"));
    // A null section writes no header and a null format writes plain "%s=%s\n" lines; a null hash
    // writes just the header.
    EXPECT_EQ(0, VLIBCSzHash2File(fp, nullptr, h, nullptr));
    EXPECT_EQ(0, VLIBCSzHash2File(fp, "empty", nullptr, nullptr));
    VLIBCErrSet(0);
    // Refused calls write nothing: a format without '=', one with %n and a section name holding a
    // newline all fail, and the final text holds only the three accepted writes.
    EXPECT_EQ(-1, VLIBCSzHash2File(fp, "x", h, "%s:%s\n"));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCSzHash2File(fp, "x", h, "%s=%n%s\n"));
    EXPECT_EQ(-1, VLIBCSzHash2File(fp, "x\n[y", h, nullptr));
    fclose(fp);
    EXPECT_EQ("[s]\n\ta=\"1\"\n\tb=\"2\"\n\tc=\"3\"\na=1\nb=2\nc=3\n[empty]\n", ReadFile(f));
    VLIBCSzHashFree(h);
}

// Each line tries one body rule: a comment before any header, a quoted value with blanks, a line
// without '=', an empty key, a value holding '=', a repeated key, an unclosed header, a header
// with blanks in its name and a second [global].
const char kSample[] =
    "; top comment\n"
    "[global]\n"
    "  workgroup = \"HOME\" \n"
    "#k=v\n"
    "noequals\n"
    "=novalue\n"
    "server string=a=b\n"
    "workgroup=LATER\n"
    "[notaheader\n"
    "hidden=1\n"
    "[ spaced ]\n"
    "x=1\n"
    "[global]\n"
    "second=1\n";

TEST(GetSection, BodyRules) {
    ScratchDir dir;
    const std::string f = dir / "smb.conf";
    WriteFile(f, kSample);
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    // Three pairs: the later workgroup replaces the first, "#k" is kept as a key and "server
    // string" splits at the first '='. "noequals" and "=novalue" give none, the body ends at
    // "[notaheader" so hidden=1 is not read, and the second [global] is not read either.
    EXPECT_EQ(3, VLIBCFileGetSection(f.c_str(), "global", &h));
    std::map<std::string, std::string> want = {{"workgroup", "LATER"}, {"#k", "v"}, {"server string", "a=b"}};
    EXPECT_EQ(want, HashToMap(h));
    VLIBCSzHashEmpty(h);
    // An absent section is not an error and gives 0 pairs; a header's name is taken as written,
    // blanks included.
    EXPECT_EQ(0, VLIBCFileGetSection(f.c_str(), "missing", &h));
    EXPECT_EQ(1, VLIBCFileGetSection(f.c_str(), " spaced ", &h));
    EXPECT_EQ(-1, VLIBCFileGetSection((dir / "nofile").c_str(), "global", &h));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    VLIBCSzHashFree(h);
}

TEST(GetSection, EmptyValueBeforeTheNextHeader) {
    // A pair with nothing after '=' must not eat the '[' of the next line.
    ScratchDir dir;
    const std::string f = dir / "s.conf";
    // x= is followed directly by [b], and z= by two blanks at the end of the file; y=3 showing up
    // in [a] would mean the empty value ran on into the next line.
    WriteFile(f, "[a]\nx=\n[b]\ny=3\n[c]\nz=  \n");
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    EXPECT_EQ(1, VLIBCFileGetSection(f.c_str(), "a", &h));
    EXPECT_STREQ("", VLIBCSzHashGetValue(h, "x"));
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(h, "y"));
    VLIBCSzHashEmpty(h);
    EXPECT_EQ(1, VLIBCFileGetSection(f.c_str(), "c", &h));
    EXPECT_STREQ("", VLIBCSzHashGetValue(h, "z"));
    VLIBCSzHashFree(h);
}

TEST(EnumSection, NamesInFileOrder) {
    ScratchDir dir;
    const std::string f = dir / "smb.conf";
    WriteFile(f, kSample);
    VLIBC_SZLIST *l = VLIBCSzListAlloc(0);
    // The list is appended to, not cleared: the return of 4 is its whole length, the pushed item
    // plus three headers, repeats kept and "[notaheader" left out.
    VLIBCSzListPush(&l, "before");
    EXPECT_EQ(4, VLIBCFileEnumSection(f.c_str(), &l));
    std::vector<std::string> got;
    for (int32_t i = 0; i < l->nItem; ++i)
        got.push_back(VLIBCSzListGet(l, i));
    EXPECT_EQ((std::vector<std::string>{"before", "global", " spaced ", "global"}), got);

    WriteFile(f, "[a]\n[" + std::string(1100, 'n') + "]\n");
    VLIBCSzListEmpty(l);
    EXPECT_EQ(-1, VLIBCFileEnumSection(f.c_str(), &l));
    VLIBCSzListFree(l);
}

// The in-memory readers answer as the file readers do over the same bytes,
// read only the len bytes given (no terminator after them, nothing past
// them) and leave those bytes as they were, so one read serves many calls.
TEST(SectionsInMemory, SameAnswersWithinTheLengthAndBytesUntouched) {
    ScratchDir dir;
    const std::string f = dir / "smb.conf";
    struct Case {
        std::string content;
        std::vector<const char *> names;
    };
    const Case cases[] = {
        {kSample, {"global", " spaced ", "missing", "notaheader"}},
        {"[a]\nx=\n[b]\ny=3\n[c]\nz=  ", {"a", "b", "c"}},
        {"[only]\nk=last line without a newline", {"only"}},
        {"", {"any"}},
    };
    for (const Case &c : cases) {
        WriteFile(f, c.content);
        // What follows the content in memory must never be read as part of it.
        std::vector<char> buf(c.content.begin(), c.content.end());
        const std::string tail = "more\n[tail]\nk=v\n";
        buf.insert(buf.end(), tail.begin(), tail.end());
        const std::vector<char> before = buf;

        VLIBC_SZLIST *fromFile = VLIBCSzListAlloc(0);
        VLIBC_SZLIST *fromBuf = VLIBCSzListAlloc(0);
        EXPECT_EQ(VLIBCFileEnumSection(f.c_str(), &fromFile), VLIBCSectionsEnum(buf.data(), c.content.size(), &fromBuf))
            << c.content;
        ASSERT_EQ(fromFile->nItem, fromBuf->nItem) << c.content;
        for (int32_t i = 0; i < fromFile->nItem; ++i) {
            EXPECT_STREQ(VLIBCSzListGet(fromFile, i), VLIBCSzListGet(fromBuf, i)) << c.content;
        }
        VLIBCSzListFree(fromFile);
        VLIBCSzListFree(fromBuf);

        // The second round reads the same buf again and must give the same answers, which holds
        // only if the first round left it as it was.
        for (int round = 0; round < 2; ++round) {
            for (const char *name : c.names) {
                VLIBC_SZHASH *hf = VLIBCSzHashAlloc(0);
                VLIBC_SZHASH *hb = VLIBCSzHashAlloc(0);
                EXPECT_EQ(VLIBCFileGetSection(f.c_str(), name, &hf),
                          VLIBCSectionsGet(buf.data(), c.content.size(), name, &hb))
                    << name;
                EXPECT_EQ(HashToMap(hf), HashToMap(hb)) << name << " in\n" << c.content;
                EXPECT_EQ(nullptr, VLIBCSzHashGetValue(hb, "more")) << name;
                VLIBCSzHashFree(hf);
                VLIBCSzHashFree(hb);
            }
        }
        EXPECT_EQ(before, buf) << c.content;
    }

    VLIBC_SZLIST *l = VLIBCSzListAlloc(0);
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    // A null pointer with length 0 reads as empty text and gives 0; with length 1 it is refused.
    EXPECT_EQ(0, VLIBCSectionsEnum(nullptr, 0, &l));
    EXPECT_EQ(0, VLIBCSectionsGet(nullptr, 0, "a", &h));
    EXPECT_EQ(-1, VLIBCSectionsEnum(nullptr, 1, &l));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCSectionsGet("[a]\n", 4, nullptr, &h));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    const std::string longHeader = "[a]\n[" + std::string(1100, 'n') + "]\n";
    EXPECT_EQ(-1, VLIBCSectionsEnum(longHeader.data(), longHeader.size(), &l));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    VLIBCSzListFree(l);
    VLIBCSzHashFree(h);
}

TEST(GetSectionValue, Cases) {
    ScratchDir dir;
    const std::string f = dir / "ddns.conf";
    WriteFile(f, "[a]\nkey=0123456789\n[empty]\n[b]\nx=1\n");
    char buf[6];
    // A buffer of 6 takes five characters and the terminator; cutting the value is not an error,
    // the call returns 0.
    EXPECT_EQ(0, VLIBCFileGetSectionValue(f.c_str(), "a", "key", buf, sizeof buf));
    EXPECT_STREQ("01234", buf);  // cut to the buffer
    EXPECT_EQ(-1, VLIBCFileGetSectionValue(f.c_str(), "zz", "key", buf, sizeof buf));
    EXPECT_EQ(VLIBC_ERR_NO_SECTION, VLIBCErrGet());
    // A header with no pairs after it counts as no section, not as a missing key.
    EXPECT_EQ(-1, VLIBCFileGetSectionValue(f.c_str(), "empty", "key", buf, sizeof buf));
    EXPECT_EQ(VLIBC_ERR_NO_SECTION, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileGetSectionValue(f.c_str(), "b", "key", buf, sizeof buf));
    EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileGetSectionValue(f.c_str(), "b", "x", buf, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileGetSectionValue(f.c_str(), nullptr, "x", buf, sizeof buf));
}

TEST(SetSectionValue, RewritesTheBodyInSlotOrder) {
    ScratchDir dir;
    const std::string f = dir / "s.conf";
    WriteFile(f, "[other]\nq=1\n[s]\n  b=2\n\n# note\n  a=1\n[t]\nz=9\n");
    // The whole body of [s] is rewritten in slot order with the given format: the indent becomes a
    // tab, a comes before b, the blank line goes and the comment moves after the pairs, while
    // [other] and [t] stay as they were.
    EXPECT_EQ(0, VLIBCFileSetSectionValue(f.c_str(), "s", "a", "5", "\t%s=%s\n"));
    EXPECT_EQ("[other]\nq=1\n[s]\n\ta=5\n\tb=2\n# note\n[t]\nz=9\n", ReadFile(f));
    // Neither a missing nor an empty section is created or filled here.
    WriteFile(f, "[e]\n[s]\na=1\n");
    EXPECT_EQ(-1, VLIBCFileSetSectionValue(f.c_str(), "e", "a", "1", "%s=%s\n"));
    EXPECT_EQ(-1, VLIBCFileSetSectionValue(f.c_str(), "zz", "a", "1", "%s=%s\n"));
    // Unlike the hash writer, this call refuses a null format.
    EXPECT_EQ(-1, VLIBCFileSetSectionValue(f.c_str(), "s", "a", "1", nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileSetSectionValue(f.c_str(), "s", "a", "1", "%s:%s\n"));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ("[e]\n[s]\na=1\n", ReadFile(f));
}

// rc is 1 when sections of that name were changed, even two of them, and 0 when none exists; after
// is the whole file expected.
struct ModifyCase {
    const char *name;
    const char *before;
    const char *section;
    const char *newName;  // for set
    bool set;
    int rc;
    const char *after;
};

// Removing [b] from "[a] x=1, blank, [b] #c y=2, blank, [c]" drops the header, y=2 and the blank
// after it but keeps #c and the blank before; set keeps ";keep" and swaps only the pairs.
TEST(ModifySection, SetAndRemoveTable) {
    const ModifyCase cases[] = {
        {"remove keeps body comments after the previous section", "[a]\nx=1\n\n[b]\n#c\ny=2\n\n[c]\nz=3\n", "b",
         nullptr, false, 1, "[a]\nx=1\n\n#c\n[c]\nz=3\n"},
        {"remove every section of the name", "[b]\n1=1\n[a]\nx=1\n[b]\n2=2\n", "b", nullptr, false, 1, "[a]\nx=1\n"},
        {"remove the last section", "[a]\nx=1\n[b]\ny=2", "b", nullptr, false, 1, "[a]\nx=1\n"},
        {"missing section", "[a]\nx=1\n", "b", nullptr, false, 0, "[a]\nx=1\n"},
        {"set replaces the body", "[a]\nx=1\n[b]\nold=1\n;keep\n[c]\n", "b", nullptr, true, 1,
         "[a]\nx=1\n[b]\nk=v\n;keep\n[c]\n"},
        {"set renames", "[b]\nold=1\n", "b", "n", true, 1, "[n]\nk=v\n"},
        {"set every section of the name", "[b]\n1=1\n[a]\n[b]\n2=2\n", "b", nullptr, true, 1,
         "[b]\nk=v\n[a]\n[b]\nk=v\n"},
        {"set missing section", "[a]\nx=1\n", "b", nullptr, true, 0, "[a]\nx=1\n"},
        // A body ends at the next line that begins with "[", header or not,
        // as the readers see it: the following section is never lost.
        {"any '[' line ends the removed body", "[b]\nx=1\n[b nope\ny=2\n[c]\n", "b", nullptr, false, 1,
         "[b nope\ny=2\n[c]\n"},
        {"remove keeps a next section whose header carries a note", "[a]\nx=1\n[b] ; note\ny=2\n", "a", nullptr, false,
         1, "[b] ; note\ny=2\n"},
        {"set keeps a next section whose header carries a note", "[a]\nx=1\n[b] ; note\ny=2\n[c]\n", "a", nullptr, true,
         1, "[a]\nk=v\n[b] ; note\ny=2\n[c]\n"},
    };
    for (const ModifyCase &c : cases) {
        ScratchDir dir;
        const std::string f = dir / "s.conf";
        WriteFile(f, c.before);
        // The code is cleared so that a 0 return can be shown to set NOT_FOUND itself.
        VLIBCErrSet(0);
        int rc;
        if (c.set) {
            VLIBC_SZHASH *h = MakeHash({{"k", "v"}});
            rc = VLIBCFileSetSection(f.c_str(), c.section, c.newName, h, nullptr);
            VLIBCSzHashFree(h);
        } else {
            rc = VLIBCFileRemoveSection(f.c_str(), c.section);
        }
        EXPECT_EQ(c.rc, rc) << c.name;
        if (0 == c.rc) {
            EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet()) << c.name;
        }
        EXPECT_EQ(c.after, ReadFile(f)) << c.name;
        // Each row has its own directory, so this checks that no other file is left beside s.conf.
        EXPECT_EQ(std::vector<std::string>{"s.conf"}, kvtest::ListDir(dir.path())) << c.name;
    }
}

TEST(ModifySection, Refusals) {
    ScratchDir dir;
    const std::string f = dir / "s.conf";
    WriteFile(f, "[a]\nx=1\n");
    VLIBC_SZHASH *h = MakeHash({{"k", "v"}});
    // Every refusal below leaves the file unchanged and no other file in the directory, as the
    // last two checks show.
    EXPECT_EQ(-1, VLIBCFileSetSection(f.c_str(), "a", nullptr, h, "%s:%s\n"));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileSetSection(f.c_str(), "a", nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, VLIBCFileSetSection(f.c_str(), "a", "x\n[evil]", h, nullptr));
    EXPECT_EQ(-1, VLIBCFileRemoveSection((dir / "missing").c_str(), "a"));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileRemoveSection(dir.path().c_str(), "a"));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    EXPECT_EQ("[a]\nx=1\n", ReadFile(f));
    EXPECT_EQ(std::vector<std::string>{"s.conf"}, kvtest::ListDir(dir.path()));
    VLIBCSzHashFree(h);
}

// AddSection returns 1 when it appends the section and 0 when a header of that name is already
// there, trailing blanks allowed; an empty or missing file gets a blank first line, and an
// unfinished last line is completed first.
TEST(AddSection, Cases) {
    struct {
        const char *name;
        const char *before;  // null: no file
        int rc;
        const char *after;
    } cases[] = {
        {"completes a last line", "[a]\nx=1", 1, "[a]\nx=1\n[b]\ny=2\n"},
        {"after a full line", "[a]\nx=1\n", 1, "[a]\nx=1\n[b]\ny=2\n"},
        {"empty file gets a blank first line", "", 1, "\n[b]\ny=2\n"},
        {"missing file", nullptr, 1, "\n[b]\ny=2\n"},
        {"existing section", "[b]\nold=1\n", 0, "[b]\nold=1\n"},
        {"existing with trailing blanks", "[a]\n[b]  \n", 0, "[a]\n[b]  \n"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        const std::string f = dir / "s.conf";
        if (c.before) WriteFile(f, c.before);
        VLIBC_SZHASH *h = MakeHash({{"y", "2"}});
        // A marker code is set first; a return of 0 must leave it, so an existing section is not
        // reported as an error.
        VLIBCErrSet(0x1234);
        EXPECT_EQ(c.rc, VLIBCFileAddSection(f.c_str(), "b", h, nullptr)) << c.name;
        if (0 == c.rc) {
            EXPECT_EQ(0x1234, VLIBCErrGet()) << c.name << ": an existing section sets no code";
        }
        EXPECT_EQ(c.after, ReadFile(f)) << c.name;
        EXPECT_EQ(std::vector<std::string>{"s.conf"}, kvtest::ListDir(dir.path())) << c.name;
        VLIBCSzHashFree(h);
    }
}

// crudini reads what the section writers wrote, and the section reader reads
// what crudini wrote.
class CrudiniPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (0 != access("/usr/bin/crudini", X_OK)) GTEST_SKIP() << "crudini is not installed";
        KV_REQUIRE_FORK();
    }
    // Runs a program with its stdout piped back and returns what it printed; status gets the raw
    // waitpid status, so 0 means a normal exit with code 0.
    static std::string Run(const std::vector<std::string> &args, int *status) {
        int fds[2];
        // O_CLOEXEC keeps the pipe's ends out of the executed program; dup2 gives fd 1 without
        // that flag, so stdout stays open across execv.
        if (0 != pipe2(fds, O_CLOEXEC)) return "";
        pid_t pid = fork();
        if (0 == pid) {
            dup2(fds[1], 1);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            // execv does not search PATH, so args[0] must be a full path, and argv ends with a
            // null pointer.
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent must close its write end, or read would never see end of file after the child
        // exits.
        close(fds[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        waitpid(pid, status, 0);
        return out;
    }
};

TEST_F(CrudiniPeer, ReadsOurSections) {
    ScratchDir dir;
    const std::string f = dir / "peer.conf";
    WriteFile(f, "[global]\nworkgroup=HOME\n");
    VLIBC_SZHASH *h = MakeHash({{"host", "nas.local"}, {"port", "8080"}, {"path", "/volume1/a b"}});
    // Add [ddns], change workgroup in [global], then rewrite [ddns] under the name dyndns with the
    // same pairs; crudini must read each value exactly, one holding a blank.
    ASSERT_EQ(1, VLIBCFileAddSection(f.c_str(), "ddns", h, nullptr));
    ASSERT_EQ(0, VLIBCFileSetSectionValue(f.c_str(), "global", "workgroup", "OFFICE", "%s=%s\n"));
    ASSERT_EQ(1, VLIBCFileSetSection(f.c_str(), "ddns", "dyndns", h, nullptr));
    VLIBCSzHashFree(h);
    struct {
        const char *section, *key, *value;
    } want[] = {{"global", "workgroup", "OFFICE"},
                {"dyndns", "host", "nas.local"},
                {"dyndns", "port", "8080"},
                {"dyndns", "path", "/volume1/a b"}};
    for (const auto &w : want) {
        int status = -1;
        std::string out = Run({"/usr/bin/crudini", "--get", f, w.section, w.key}, &status);
        EXPECT_EQ(0, status) << w.section << "." << w.key;
        EXPECT_EQ(std::string(w.value) + "\n", out) << w.section << "." << w.key;
    }
    int status = -1;
    // With no section given, crudini --get lists the section names: global then dyndns, so the
    // renamed section kept its place.
    std::string sections = Run({"/usr/bin/crudini", "--get", f}, &status);
    EXPECT_EQ("global\ndyndns\n", sections);
}

TEST_F(CrudiniPeer, WeReadItsSections) {
    ScratchDir dir;
    const std::string f = dir / "peer.conf";
    WriteFile(f, "[global]\na=1\n");
    int status = -1;
    // crudini sets a value with a blank, adds a [new] section and a value holding '='; each run
    // must exit with status 0.
    Run({"/usr/bin/crudini", "--set", f, "global", "a", "changed value"}, &status);
    ASSERT_EQ(0, status);
    Run({"/usr/bin/crudini", "--set", f, "new", "k", "v w"}, &status);
    ASSERT_EQ(0, status);
    Run({"/usr/bin/crudini", "--set", f, "new", "k2", "x=y"}, &status);
    ASSERT_EQ(0, status);
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    EXPECT_EQ(1, VLIBCFileGetSection(f.c_str(), "global", &h));
    EXPECT_STREQ("changed value", VLIBCSzHashGetValue(h, "a"));
    VLIBCSzHashEmpty(h);
    // Both keys of [new] come back, the '=' inside x=y kept as part of the value.
    EXPECT_EQ(2, VLIBCFileGetSection(f.c_str(), "new", &h));
    EXPECT_STREQ("v w", VLIBCSzHashGetValue(h, "k"));
    EXPECT_STREQ("x=y", VLIBCSzHashGetValue(h, "k2"));
    VLIBCSzHashFree(h);
    VLIBC_SZLIST *l = VLIBCSzListAlloc(0);
    EXPECT_EQ(2, VLIBCFileEnumSection(f.c_str(), &l));
    VLIBCSzListFree(l);
}

}  // namespace
