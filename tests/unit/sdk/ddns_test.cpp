// The provider sections of the DDNS settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vexo_ddns.h"
#include "vlibc_strlist.h"

namespace {

// Writes the given text to a fresh mkstemp file under /tmp, whose path is the template after its
// six X characters are filled in, and unlinks that file on destruction.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &text) {
        char tmpl[] = "/tmp/ddns_test_XXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        if (fd >= 0) {
            FILE *fp = fdopen(fd, "w");
            fputs(text.c_str(), fp);
            fclose(fp);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
};

// Copies a list's items into a vector for comparison; a null list gives an empty vector.
std::vector<std::string> Items(const VLIBC_SZLIST *p) {
    std::vector<std::string> v;
    for (int32_t i = 0; p && i < p->nItem; ++i) {
        v.emplace_back(VLIBCSzListGet(p, i));
    }
    return v;
}

TEST(VEXODDNSEnumSection, EverySectionOnceInFileOrder) {
    struct Case {
        const char *text;
        std::vector<std::string> names;
    };
    // Each case pairs a file text with the section names expected in file order. Key lines,
    // comment lines and lines before any section add no name, and an empty file gives no names and
    // a return of 0.
    const Case cases[] = {
        {"[Vexonic]\n\tpasswd=a\n[www.dnspod.cn]\n\tpasswd=b\n# c\n[NoIP]\n", {"Vexonic", "www.dnspod.cn", "NoIP"}},
        // A provider written twice is listed once.
        {"[DynDNS]\n\ta=1\n[NoIP]\n[DynDNS]\n\ta=2\n", {"DynDNS", "NoIP"}},
        {"\tpasswd=orphan\n", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        TempFile f(c.text);
        VLIBC_SZLIST *pList = nullptr;
        EXPECT_EQ(VEXODDNSEnumSection(f.path.c_str(), &pList), static_cast<int>(c.names.size())) << c.text;
        EXPECT_EQ(Items(pList), c.names) << c.text;
        VLIBCSzListFree(pList);
    }
}

TEST(VEXODDNSEnumSection, AppendsToTheCallersListAndFails) {
    TempFile f("[A]\n[B]\n");
    VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
    ASSERT_GE(VLIBCSzListPush(&pList, "A"), 0);
    // The list already holds A, so only B is appended and the return is 1: the count is of names
    // added, not of items in the list.
    EXPECT_EQ(VEXODDNSEnumSection(f.path.c_str(), &pList), 1);
    EXPECT_EQ(Items(pList), (std::vector<std::string>{"A", "B"}));
    VLIBCSzListFree(pList);

    pList = nullptr;
    // A missing file, a null path and a null list pointer each give -1.
    EXPECT_EQ(VEXODDNSEnumSection("/nonexistent/ddns.conf", &pList), -1);
    VLIBCSzListFree(pList);
    EXPECT_EQ(VEXODDNSEnumSection(nullptr, &pList), -1);
    EXPECT_EQ(VEXODDNSEnumSection(f.path.c_str(), nullptr), -1);
}

TEST(DDNSSectionNames, DNSPodOldAndNewDiffer) { EXPECT_STRNE(DDNS_SECTION_DNSPOD_OLD, DDNS_SECTION_DNSPOD); }

}  // namespace
