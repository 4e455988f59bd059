// String list: byte accounting, placeholders, expansion, sorted modes,
// Or/And, join, and model tests against std::vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vlibc_error.h"
#include "vlibc_strlist.h"

namespace {

// Frees whatever list p points to at scope exit. This matters because calls taking &l.p may move
// the list to a new block.
struct ListGuard {
    VLIBC_SZLIST *p;
    ~ListGuard() { VLIBCSzListFree(p); }
};

// Copies the items into std::strings, so comparisons stay valid after the list moves or changes.
std::vector<std::string> Items(const VLIBC_SZLIST *pList) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < pList->nItem; ++i) {
        v.emplace_back(VLIBCSzListGet(pList, i));
    }
    return v;
}

// Pushes the items in order, then sorts with the given mode. The unsorted tests expect push order
// to survive mode 0. Failures are EXPECTs, so the calling test keeps going and reports them.
VLIBC_SZLIST *Make(const std::vector<std::string> &items, int32_t mode = 0, int32_t size = 0) {
    VLIBC_SZLIST *p = VLIBCSzListAlloc(size);
    for (const std::string &s : items) {
        EXPECT_GE(VLIBCSzListPush(&p, s.c_str()), 0);
    }
    EXPECT_EQ(0, VLIBCSzListSort(p, mode));
    return p;
}

// The gap between table and string area is exactly cbFree, and the shared
// empty string is intact.
void ExpectLayout(const VLIBC_SZLIST *p) {
    // The table of 4-byte offsets grows up from the header and the strings grow down from the end;
    // the gap between them is exactly cbFree. A fresh list has offStrings == cbTotal and cbFree ==
    // cbTotal - 24, which puts the header at 24 bytes. The last byte, offEmpty, is a '\0' that
    // every placeholder points to.
    EXPECT_EQ(static_cast<int64_t>(p->offStrings), VLIBC_SZLIST_HEADER + 4 * static_cast<int64_t>(p->nItem) + p->cbFree);
    EXPECT_EQ(static_cast<uint32_t>(p->cbTotal - 1), p->offEmpty);
    EXPECT_EQ('\0', reinterpret_cast<const char *>(p)[p->offEmpty]);
    for (int32_t i = 0; i < p->nItem; ++i) {
        // Each entry is either the shared empty string or lies inside the string area.
        EXPECT_TRUE(p->items[i] == p->offEmpty || (p->items[i] >= p->offStrings && p->items[i] < (uint32_t)p->cbTotal));
    }
}

TEST(SzList, FreshListFigures) {
    struct Case {
        int32_t size;
        int32_t total;
    } cases[] = {{0, 512}, {-1, 512}, {100, 512}, {512, 512}, {513, 513}, {2048, 2048}};
    for (const Case &c : cases) {
        ListGuard l{VLIBCSzListAlloc(c.size)};
        ASSERT_NE(nullptr, l.p);
        EXPECT_EQ(c.total, l.p->cbTotal);
        EXPECT_EQ(0, l.p->nItem);
        EXPECT_EQ(c.total - 24, l.p->cbFree);
        EXPECT_EQ(0, l.p->sortMode);
        // The string area starts out empty, with offStrings at the very end and offEmpty on the
        // last byte.
        EXPECT_EQ(static_cast<uint32_t>(c.total), l.p->offStrings);
        EXPECT_EQ(static_cast<uint32_t>(c.total - 1), l.p->offEmpty);
    }
}

// Each string costs a 4-byte table entry plus its length plus a terminator: "abc" takes 8 of the
// 488 free bytes. A stored "" costs 5, because it gets its own byte and does not use the shared
// empty string.
TEST(SzList, EachStringCostsLengthPlusFive) {
    ListGuard l{VLIBCSzListAlloc(0)};
    EXPECT_EQ(0, VLIBCSzListPush(&l.p, "abc"));
    EXPECT_EQ(488 - 8, l.p->cbFree);
    // The first string ends on the last byte: its terminator is the
    // shared empty string.
    EXPECT_EQ(508u, l.p->offStrings);
    // The first string starts where the string area starts, at 512 - 4.
    EXPECT_EQ(508u, l.p->items[0]);
    EXPECT_EQ(0, VLIBCSzListUnshift(&l.p, ""));
    EXPECT_EQ(488 - 8 - 5, l.p->cbFree);
    EXPECT_EQ(1, VLIBCSzListInsert(&l.p, 1, "mid"));
    EXPECT_EQ((std::vector<std::string>{"", "mid", "abc"}), Items(l.p));
    EXPECT_EQ(488 - 8 - 5 - 8, l.p->cbFree);
    ExpectLayout(l.p);
}

// Inserting at 5 in an empty list fills slots 0 to 4 with placeholders. Each one costs only its
// 4-byte table entry and points at offEmpty, so cbFree is 488 - 9 for "five" - 20.
TEST(SzList, InsertBeyondTheEndFillsPlaceholders) {
    ListGuard l{VLIBCSzListAlloc(0)};
    EXPECT_EQ(5, VLIBCSzListInsert(&l.p, 5, "five"));
    EXPECT_EQ(6, l.p->nItem);
    EXPECT_EQ(488 - (5 + 4) - 4 * 5, l.p->cbFree);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ("", VLIBCSzListGet(l.p, i));
        EXPECT_EQ(l.p->offEmpty, l.p->items[i]);
    }
    EXPECT_STREQ("five", VLIBCSzListGet(l.p, 5));
    ExpectLayout(l.p);
    // Compacting drops the placeholders but not a stored empty string.
    EXPECT_EQ(6, VLIBCSzListPush(&l.p, ""));
    // Compact returns the number of items left. Its 488 - 9 - 5 shows that the placeholders' table
    // entries are returned, while the stored "" keeps its own 5 bytes.
    EXPECT_EQ(2, VLIBCSzListCompact(l.p));
    EXPECT_EQ((std::vector<std::string>{"five", ""}), Items(l.p));
    EXPECT_EQ(488 - 9 - 5, l.p->cbFree);
    ExpectLayout(l.p);
}

TEST(SzList, ExpansionDoublesAndRepacksLiveStrings) {
    ListGuard l{VLIBCSzListAlloc(0)};
    std::string s400(400, 'a');
    ASSERT_EQ(0, VLIBCSzListPush(&l.p, s400.c_str()));
    // 400 characters plus the terminator plus a table entry come to 405.
    EXPECT_EQ(488 - 405, l.p->cbFree);
    // Removing gives back the table entry, not the string bytes.
    EXPECT_EQ(s400, VLIBCSzListPop(l.p));
    EXPECT_EQ(488 - 401, l.p->cbFree);
    std::string s100(100, 'b');
    ASSERT_EQ(0, VLIBCSzListPush(&l.p, s100.c_str()));
    // 105 bytes do not fit in the 87 left, so the list doubles to 1024. Only live strings are
    // copied, so the popped 400 bytes are gone: 1024 - 24 - 105.
    EXPECT_EQ(1024, l.p->cbTotal);
    EXPECT_EQ(1024 - 24 - 105, l.p->cbFree);
    ExpectLayout(l.p);

    // Several doublings in one go: 512 -> 1024 -> 2048 -> 4096.
    ListGuard m{VLIBCSzListAlloc(0)};
    ASSERT_EQ(0, VLIBCSzListPush(&m.p, "x"));
    ASSERT_EQ(1, VLIBCSzListPush(&m.p, ""));
    ASSERT_EQ(3, VLIBCSzListInsert(&m.p, 3, std::string(3000, 'c').c_str()));
    EXPECT_EQ(4096, m.p->cbTotal);
    // Four table entries (16), "x" (2), the stored "" (1) and 3001 bytes. The placeholder at index
    // 2 costs only its table entry, and 4096 is the first doubling that holds all of it.
    EXPECT_EQ(4096 - 24 - 4 * 4 - 2 - 1 - 3001, m.p->cbFree);
    EXPECT_EQ((std::vector<std::string>{"x", "", "", std::string(3000, 'c')}), Items(m.p));
    EXPECT_EQ(m.p->offEmpty, m.p->items[2]);
    ExpectLayout(m.p);
}

TEST(SzList, StringTakenFromTheListItselfSurvivesExpansion) {
    ListGuard l{VLIBCSzListAlloc(0)};
    std::string s(300, 'r');
    ASSERT_EQ(0, VLIBCSzListPush(&l.p, s.c_str()));
    // The pushed string is the list's own item 0. Two 305-byte records exceed 488 free bytes, so
    // the push expands the list, and the copy must still read the original text.
    ASSERT_EQ(1, VLIBCSzListPush(&l.p, VLIBCSzListGet(l.p, 0)));
    EXPECT_EQ(1024, l.p->cbTotal);
    EXPECT_EQ((std::vector<std::string>{s, s}), Items(l.p));
    // The new value is built into a temporary std::string first and is 601 bytes, longer than the
    // old one, so Set must take fresh bytes for it.
    ASSERT_EQ(0, VLIBCSzListSet(&l.p, 0, (std::string(VLIBCSzListGet(l.p, 1)) + s).c_str()));
    EXPECT_EQ(s + s, VLIBCSzListGet(l.p, 0));
}

TEST(SzList, RemovePopShiftEmpty) {
    ListGuard l{Make({"a", "b", "c", "d"})};
    EXPECT_STREQ("b", VLIBCSzListRemove(l.p, 1));
    EXPECT_STREQ("d", VLIBCSzListPop(l.p));
    EXPECT_STREQ("a", VLIBCSzListShift(l.p));
    EXPECT_EQ((std::vector<std::string>{"c"}), Items(l.p));
    VLIBCErrSet(0);
    // An index past the end, or a negative one, returns null with BAD_ARGUMENT. Pop and Shift on
    // an empty list do the same.
    EXPECT_EQ(nullptr, VLIBCSzListRemove(l.p, 1));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(nullptr, VLIBCSzListRemove(l.p, -1));
    EXPECT_STREQ("c", VLIBCSzListPop(l.p));
    VLIBCErrSet(0);
    EXPECT_EQ(nullptr, VLIBCSzListPop(l.p));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(nullptr, VLIBCSzListShift(l.p));
    EXPECT_EQ(nullptr, VLIBCSzListGet(l.p, 0));

    ListGuard m{Make({"x", "y"}, 1)};
    // Empty returns the same list, gives back every byte (488 for a 512-byte list) and keeps the
    // sort mode.
    EXPECT_EQ(m.p, VLIBCSzListEmpty(m.p));
    EXPECT_EQ(0, m.p->nItem);
    EXPECT_EQ(488, m.p->cbFree);
    EXPECT_EQ(1, m.p->sortMode);
    ExpectLayout(m.p);
}

TEST(SzList, ArgumentChecks) {
    ListGuard l{VLIBCSzListAlloc(0)};
    VLIBC_SZLIST *pNull = nullptr;
    struct Case {
        int rc;
    } results[] = {
        {VLIBCSzListInsert(nullptr, 0, "x")}, {VLIBCSzListInsert(&pNull, 0, "x")},
        {VLIBCSzListInsert(&l.p, 0, nullptr)}, {VLIBCSzListInsert(&l.p, -1, "x")},
        {VLIBCSzListPush(nullptr, "x")},      {VLIBCSzListSet(&l.p, 0, "x")},
        {VLIBCSzListSort(l.p, 2)},            {VLIBCSzListSort(nullptr, 1)},
        {VLIBCSzListFind(nullptr, "x")},      {VLIBCSzListCaseFind(l.p, nullptr)},
        {VLIBCSzListCompact(nullptr)},
    };
    for (const Case &c : results) {
        EXPECT_EQ(-1, c.rc);
    }
    EXPECT_EQ(0, l.p->nItem);
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    VLIBCErrSet(0);
    // A search that simply finds nothing returns -1 but sets no error code.
    EXPECT_EQ(-1, VLIBCSzListFind(l.p, "absent"));
    EXPECT_EQ(0, VLIBCErrGet());
}

TEST(SzList, JoinXEmptyY) {
    ListGuard l{Make({"x", "", "y"})};
    // The buffer comes from malloc and holds only 1 byte, so Join must grow it. Join updates cb,
    // and the buffer is freed at the end.
    int32_t cb = 1;
    char *buf = static_cast<char *>(malloc(cb));
    // The returned size counts the item lengths plus one delimiter per item plus one: ',' gives 2
    // + 3 + 1 = 6, ", " gives 2 + 6 + 1 = 9, and "only" gives 4 + 1 + 1 = 6. An empty list returns
    // 0 and writes "".
    EXPECT_EQ(6, VLIBCSzListJoin(l.p, ",", &buf, &cb));
    EXPECT_STREQ("x,,y", buf);
    EXPECT_EQ(6, cb);
    // Big enough: the buffer is reused as it is.
    EXPECT_EQ(9, VLIBCSzListJoin(l.p, ", ", &buf, &cb));
    EXPECT_STREQ("x, , y", buf);
    EXPECT_EQ(9, cb);
    ListGuard e{VLIBCSzListAlloc(0)};
    EXPECT_EQ(0, VLIBCSzListJoin(e.p, ",", &buf, &cb));
    EXPECT_STREQ("", buf);
    ListGuard one{Make({"only"})};
    EXPECT_EQ(6, VLIBCSzListJoin(one.p, ",", &buf, &cb));
    EXPECT_STREQ("only", buf);
    int32_t neg = -1;
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCSzListJoin(l.p, ",", &buf, &neg));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    char *nobuf = nullptr;
    // A null buffer is refused even though cb says 9 bytes.
    EXPECT_EQ(-1, VLIBCSzListJoin(l.p, ",", &nobuf, &cb));
    free(buf);
}

TEST(SzList, SortByteModeAndFind) {
    ListGuard l{VLIBCSzListAlloc(0)};
    for (const char *s : {"pear", "apple", "Zebra", "fig", "apple"}) {
        ASSERT_GE(VLIBCSzListPush(&l.p, s), 0);
    }
    // Five items exist, so inserting at 7 leaves placeholders at 5 and 6.
    ASSERT_EQ(7, VLIBCSzListInsert(&l.p, 7, "kiwi"));
    // In the unsorted list the search is a plain scan and finds "pear" at index 0.
    EXPECT_EQ(0, VLIBCSzListFind(l.p, "pear"));
    // Mode 1 compares bytes, keeps duplicates and drops the placeholders.
    EXPECT_EQ(0, VLIBCSzListSort(l.p, 1));
    EXPECT_EQ(1, l.p->sortMode);
    // Placeholders are gone, bytes order (upper case first).
    EXPECT_EQ((std::vector<std::string>{"Zebra", "apple", "apple", "fig", "kiwi", "pear"}), Items(l.p));
    ExpectLayout(l.p);
    // Position is ignored in a sorted list.
    EXPECT_EQ(4, VLIBCSzListInsert(&l.p, 0, "grape"));
    EXPECT_EQ(0, VLIBCSzListUnshift(&l.p, "Apple"));
    EXPECT_EQ(8, VLIBCSzListPush(&l.p, "zz"));
    EXPECT_EQ((std::vector<std::string>{"Apple", "Zebra", "apple", "apple", "fig", "grape", "kiwi", "pear", "zz"}),
              Items(l.p));
    struct Case {
        const char *s;
        int idx;
    } finds[] = {{"Apple", 0}, {"fig", 4}, {"zz", 8}, {"kiwi", 6}, {"APPLE", -1}, {"a", -1}, {"zzz", -1}};
    for (const Case &c : finds) {
        EXPECT_EQ(c.idx, VLIBCSzListFind(l.p, c.s)) << c.s;
    }
    int idx = VLIBCSzListFind(l.p, "apple");
    // The binary search may land on either of the two equal items.
    EXPECT_TRUE(2 == idx || 3 == idx);
    VLIBCErrSet(0);
    // A case-insensitive search on a list sorted in byte mode is refused with BAD_ARGUMENT.
    EXPECT_EQ(-1, VLIBCSzListCaseFind(l.p, "fig"));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    // Already sorted: switching mode only records it.
    EXPECT_EQ(0, VLIBCSzListSort(l.p, 16));
    EXPECT_EQ(16, l.p->sortMode);
    EXPECT_EQ("Apple", std::string(VLIBCSzListGet(l.p, 0)));
    EXPECT_EQ("Zebra", std::string(VLIBCSzListGet(l.p, 1)));
}

// Mode 16 orders without regard to case, using Unicode rules. The finds show that "straße" matches
// "STRASSE" and that "éclair" matches "Éclair" in any case. "eclair" without the accent does not
// match, so accents count.
TEST(SzList, SortUnicodeCaseInsensitive) {
    ListGuard l{Make({"banana", "Cherry", "apple", "STRASSE", "Éclair", "date"})};
    EXPECT_EQ(0, VLIBCSzListSort(l.p, 16));
    EXPECT_EQ((std::vector<std::string>{"apple", "banana", "Cherry", "date", "Éclair", "STRASSE"}), Items(l.p));
    struct Case {
        const char *s;
        int idx;
    } finds[] = {{"APPLE", 0}, {"cherry", 2}, {"straße", 5}, {"éclair", 4}, {"ÉCLAIR", 4}, {"eclair", -1}, {"fig", -1}};
    for (const Case &c : finds) {
        EXPECT_EQ(c.idx, VLIBCSzListCaseFind(l.p, c.s)) << c.s;
    }
    // Goes before the equal item the binary search lands on.
    EXPECT_EQ(1, VLIBCSzListInsert(&l.p, 99, "BANANA"));
    EXPECT_STREQ("BANANA", VLIBCSzListGet(l.p, 1));
    EXPECT_STREQ("banana", VLIBCSzListGet(l.p, 2));
    VLIBCErrSet(0);
    // A byte-wise search on a list sorted in mode 16 is refused.
    EXPECT_EQ(-1, VLIBCSzListFind(l.p, "apple"));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());

    // Unsorted lists are scanned with the same comparison.
    ListGuard u{Make({"x", "Größe"})};
    // In an unsorted list, CaseFind scans every item and matches "GRÖSSE" with "Größe", while the
    // byte-wise Find does not.
    EXPECT_EQ(1, VLIBCSzListCaseFind(u.p, "GRÖSSE"));
    EXPECT_EQ(-1, VLIBCSzListFind(u.p, "GRÖSSE"));

    // Text that is not UTF-8 cannot be sorted in mode 16: nothing moves.
    ListGuard bad{Make({"b", "\xff\xfe", "a"})};
    // Invalid UTF-8 makes the sort fail with VLIBC_ERR_UNICODE. The order and the old sortMode of
    // 0 stay as they were.
    EXPECT_EQ(-1, VLIBCSzListSort(bad.p, 16));
    EXPECT_EQ(VLIBC_ERR_UNICODE, VLIBCErrGet());
    EXPECT_EQ(0, bad.p->sortMode);
    EXPECT_EQ((std::vector<std::string>{"b", "\xff\xfe", "a"}), Items(bad.p));
}

TEST(SzList, SetReplacesAndResorts) {
    ListGuard l{Make({"one", "two", "three"})};
    const int32_t cbFree = l.p->cbFree;
    // "2" is no longer than "two", so it is written over the old bytes and cbFree does not move.
    // "twenty-two" needs fresh bytes: 10 + 1 = 11.
    EXPECT_EQ(1, VLIBCSzListSet(&l.p, 1, "2"));
    EXPECT_EQ(cbFree, l.p->cbFree);
    EXPECT_EQ(1, VLIBCSzListSet(&l.p, 1, "twenty-two"));
    EXPECT_EQ(cbFree - 11, l.p->cbFree);
    EXPECT_EQ((std::vector<std::string>{"one", "twenty-two", "three"}), Items(l.p));
    // Index 3 is past the end of a three-item list.
    EXPECT_EQ(-1, VLIBCSzListSet(&l.p, 3, "x"));

    ListGuard s{Make({"b", "d", "f", "h"}, 1)};
    // In a sorted list Set moves the new value to its sorted place and returns that index: "b"
    // becomes "g" and lands at 2, and "h" becomes "a-long-string" and lands at 0.
    EXPECT_EQ(2, VLIBCSzListSet(&s.p, 0, "g"));
    EXPECT_EQ((std::vector<std::string>{"d", "f", "g", "h"}), Items(s.p));
    EXPECT_EQ(0, VLIBCSzListSet(&s.p, 3, "a-long-string"));
    EXPECT_EQ((std::vector<std::string>{"a-long-string", "d", "f", "g"}), Items(s.p));

    ListGuard c{Make({"Bee", "ant", "Cat"}, 16)};
    // In mode 16, "DOG" sorts after "Cat" regardless of case.
    EXPECT_EQ(2, VLIBCSzListSet(&c.p, 0, "DOG"));
    EXPECT_EQ((std::vector<std::string>{"Bee", "Cat", "DOG"}), Items(c.p));
}

TEST(SzList, OrAndUnsorted) {
    struct Case {
        std::vector<std::string> a, b, orResult, andResult;
    } cases[] = {
        {{"a", "b", "c"}, {"c", "d", "a", "e"}, {"a", "b", "c", "d", "e"}, {"a", "c"}},
        {{}, {"x", "y", "x"}, {"x", "y"}, {}},
        {{"x"}, {}, {"x"}, {}},
        {{"A", "b"}, {"a", "B"}, {"A", "b", "a", "B"}, {}},
        {{"q", "q"}, {"q"}, {"q", "q"}, {"q", "q"}},
    };
    for (const Case &c : cases) {
        // Flags 0 changes and returns list a itself. 0x1000 returns a new list and leaves a as it
        // was.
        for (int32_t flags : {0, 0x1000}) {
            ListGuard a{Make(c.a)};
            ListGuard b{Make(c.b)};
            // Placeholders of both lists are left out.
            ASSERT_GE(VLIBCSzListInsert(&a.p, a.p->nItem + 1, "z-after-gap"), 0);
            ASSERT_NE(nullptr, VLIBCSzListRemove(a.p, a.p->nItem - 1));
            ASSERT_GE(VLIBCSzListInsert(&b.p, b.p->nItem + 2, "w"), 0);
            ASSERT_NE(nullptr, VLIBCSzListPop(b.p));

            VLIBC_SZLIST *pOr = VLIBCSzListOr(&a.p, b.p, flags);
            ASSERT_NE(nullptr, pOr);
            EXPECT_EQ(c.orResult, Items(pOr));
            if (flags) {
                EXPECT_NE(a.p, pOr);
                EXPECT_EQ(static_cast<int32_t>(c.a.size()) + 1, a.p->nItem);
                // Only the new list is freed here. In the flags-0 branch the result is a.p, which
                // the guard frees.
                VLIBCSzListFree(pOr);
            } else {
                EXPECT_EQ(a.p, pOr);
            }
            // The Or above may have changed a, so And starts from a fresh copy, again with one
            // trailing placeholder.
            ListGuard a2{Make(c.a)};
            ASSERT_GE(VLIBCSzListInsert(&a2.p, a2.p->nItem + 1, "z"), 0);
            ASSERT_NE(nullptr, VLIBCSzListPop(a2.p));
            VLIBC_SZLIST *pAnd = VLIBCSzListAnd(a2.p, b.p, flags);
            ASSERT_NE(nullptr, pAnd);
            EXPECT_EQ(c.andResult, Items(pAnd));
            if (flags) {
                EXPECT_EQ(static_cast<int32_t>(c.a.size()) + 1, a2.p->nItem);
                VLIBCSzListFree(pAnd);
            } else {
                EXPECT_EQ(a2.p, pAnd);
            }
        }
    }
}

TEST(SzList, OrAndSorted) {
    ListGuard a{Make({"b", "d", "f"}, 1)};
    ListGuard b{Make({"a", "d", "g", "c"}, 1)};
    // Both lists are sorted in byte mode, so the new union comes out merged in order and keeps
    // mode 1.
    ListGuard n{VLIBCSzListOr(&a.p, b.p, 0x1000)};
    ASSERT_NE(nullptr, n.p);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "f", "g"}), Items(n.p));
    EXPECT_EQ(1, n.p->sortMode);
    ListGuard i{VLIBCSzListAnd(a.p, b.p, 0x1000)};
    EXPECT_EQ((std::vector<std::string>{"d"}), Items(i.p));

    // Case-insensitive: a sorted list meets an unsorted one.
    ListGuard c{Make({"Apple", "cherry"}, 16)};
    ListGuard d{Make({"CHERRY", "banana", "APPLE", "Date"})};
    // c keeps its own spelling for matching items ("Apple", "cherry") and takes "banana" and
    // "Date" into their case-insensitive places.
    ASSERT_NE(nullptr, VLIBCSzListOr(&c.p, d.p, 0));
    EXPECT_EQ((std::vector<std::string>{"Apple", "banana", "cherry", "Date"}), Items(c.p));
    ListGuard e{Make({"apple", "DATE", "fig"})};
    // e is unsorted but meets a mode-16 list, so the match ignores case. e keeps its own order and
    // spelling, and "fig" is dropped.
    EXPECT_NE(nullptr, VLIBCSzListAnd(e.p, c.p, 0));
    EXPECT_EQ((std::vector<std::string>{"apple", "DATE"}), Items(e.p));

    // Two sorted lists of different modes are refused.
    VLIBCErrSet(0);
    // a is sorted in mode 1 and c in mode 16, so the call is refused with BAD_ARGUMENT. The
    // unknown flag 0x2000 is refused too, and a is left unchanged by all three calls.
    EXPECT_EQ(nullptr, VLIBCSzListOr(&a.p, c.p, 0));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(nullptr, VLIBCSzListAnd(a.p, c.p, 0x1000));
    EXPECT_EQ(nullptr, VLIBCSzListAnd(a.p, b.p, 0x2000));
    EXPECT_EQ((std::vector<std::string>{"b", "d", "f"}), Items(a.p));

    // A list united with itself stays as it is.
    EXPECT_EQ(a.p, VLIBCSzListOr(&a.p, a.p, 0));
    // None of a's items is added again, so a still has its 3.
    EXPECT_EQ(3, a.p->nItem);
}

TEST(SzList, OrGrowsListA) {
    ListGuard a{Make({"first"})};
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back("item-" + std::to_string(i));
    }
    ListGuard b{Make(many)};
    VLIBC_SZLIST *pOld = a.p;
    // 200 strings do not fit in a's 512 bytes, so Or moves a to a new, larger block and stores the
    // new pointer through &a.p. pOld must not be used after this.
    ASSERT_NE(nullptr, VLIBCSzListOr(&a.p, b.p, 0));
    EXPECT_NE(pOld, a.p);
    many.insert(many.begin(), "first");
    EXPECT_EQ(many, Items(a.p));
    ExpectLayout(a.p);
}

// Random operations of every kind against std::vector, starting small so
// that the list expands many times.
TEST(SzList, ModelUnsorted) {
    // placeholder marks slots that were created by inserting past the end. Compact drops only
    // these, and never a string that merely happens to be empty.
    struct Entry {
        std::string s;
        bool placeholder;
    };
    std::mt19937 rng(4242);
    ListGuard l{VLIBCSzListAlloc(0)};
    std::vector<Entry> model;
    auto strings = [&model] {
        std::vector<std::string> v;
        for (const Entry &e : model) {
            v.push_back(e.s);
        }
        return v;
    };
    for (int step = 0; step < 20000; ++step) {
        // Strings are 0 to 23 copies of one letter, so empty strings and repeats are frequent.
        std::string s(rng() % 24, static_cast<char>('a' + rng() % 26));
        const int n = static_cast<int>(model.size());
        switch (rng() % 12) {
        case 0:
        case 1:
        case 2:
            ASSERT_EQ(n, VLIBCSzListPush(&l.p, s.c_str()));
            model.push_back({s, false});
            break;
        case 3:
            ASSERT_EQ(0, VLIBCSzListUnshift(&l.p, s.c_str()));
            model.insert(model.begin(), {s, false});
            break;
        case 4:
        case 5: {
            // Positions run up to n + 3, so an insert can create up to three placeholders. The
            // model fills that gap with placeholder entries before inserting.
            int pos = static_cast<int>(rng() % (n + 4));
            ASSERT_EQ(pos, VLIBCSzListInsert(&l.p, pos, s.c_str()));
            if (pos > n) {
                model.resize(pos, {"", true});
            }
            model.insert(model.begin() + pos, {s, false});
            break;
        }
        case 6:
        case 7:
            if (n > 0) {
                int idx = static_cast<int>(rng() % n);
                ASSERT_EQ(model[idx].s, VLIBCSzListRemove(l.p, idx));
                model.erase(model.begin() + idx);
            } else {
                ASSERT_EQ(nullptr, VLIBCSzListRemove(l.p, 0));
            }
            break;
        case 8:
            if (n > 0) {
                int idx = static_cast<int>(rng() % n);
                ASSERT_EQ(idx, VLIBCSzListSet(&l.p, idx, s.c_str()));
                // An empty string written over a placeholder leaves it one.
                model[idx] = {s, model[idx].placeholder && s.empty()};
            }
            break;
        case 9: {
            // The model reads placeholders as "", so agreement with std::find shows that Find
            // returns the first match and treats a placeholder as an empty string.
            int idx = VLIBCSzListFind(l.p, s.c_str());
            std::vector<std::string> v = strings();
            auto it = std::find(v.begin(), v.end(), s);
            ASSERT_EQ(it == v.end() ? -1 : static_cast<int>(it - v.begin()), idx);
            break;
        }
        case 10:
            // Compacting happens only rarely, so placeholders pile up between compactions.
            if (rng() % 10 == 0) {
                ASSERT_EQ(static_cast<int>(std::count_if(model.begin(), model.end(),
                                                         [](const Entry &e) { return !e.placeholder; })),
                          VLIBCSzListCompact(l.p));
                std::erase_if(model, [](const Entry &e) { return e.placeholder; });
            }
            break;
        default:
            if (rng() % 200 == 0) {
                VLIBCSzListEmpty(l.p);
                model.clear();
            }
            break;
        }
        ASSERT_EQ(static_cast<int32_t>(model.size()), l.p->nItem);
        // The layout rule is checked after every step. The full contents are checked only every 97
        // steps, to keep the run short.
        ASSERT_EQ(static_cast<int64_t>(l.p->offStrings),
                  VLIBC_SZLIST_HEADER + 4 * static_cast<int64_t>(l.p->nItem) + l.p->cbFree);
        if (step % 97 == 0) {
            ASSERT_EQ(strings(), Items(l.p)) << step;
        }
    }
    EXPECT_EQ(strings(), Items(l.p));
    // Starting from 512 bytes, the list must have grown at least once.
    EXPECT_GT(l.p->cbTotal, 512);
    ExpectLayout(l.p);
}

TEST(SzList, ModelSorted) {
    for (int32_t mode : {1, 16}) {
        std::mt19937 rng(77 + mode);
        ListGuard l{VLIBCSzListAlloc(0)};
        // The empty list is marked sorted, so every later insert ignores the requested position
        // and returns the index where the string went.
        ASSERT_EQ(0, VLIBCSzListSort(l.p, mode));
        std::vector<std::string> model;
        // Mode 1 compares bytes. In mode 16 the model compares upper-cased copies.
        auto key = [mode](const std::string &s) {
            if (1 == mode) {
                return s;
            }
            std::string u = s;
            for (char &c : u) {
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            }
            return u;
        };
        for (int step = 0; step < 4000; ++step) {
            // Letters of both cases and digits only, so the model's
            // upper-casing agrees with the collator's order in mode 16.
            std::string s;
            for (int i = static_cast<int>(rng() % 5) + 1; i > 0; --i) {
                s += "aBcDeF"[rng() % 6];
            }
            int op = static_cast<int>(rng() % 5);
            if (op < 3) {
                // The random position from 0 to 4 is ignored. The model inserts at the index that
                // is returned.
                int pos = VLIBCSzListInsert(&l.p, static_cast<int32_t>(rng() % 5), s.c_str());
                ASSERT_GE(pos, 0);
                model.insert(model.begin() + pos, s);
            } else if (op == 3 && !model.empty()) {
                int idx = static_cast<int>(rng() % model.size());
                ASSERT_EQ(model[idx], VLIBCSzListRemove(l.p, idx));
                model.erase(model.begin() + idx);
            } else {
                int idx = 1 == mode ? VLIBCSzListFind(l.p, s.c_str()) : VLIBCSzListCaseFind(l.p, s.c_str());
                bool present = std::any_of(model.begin(), model.end(),
                                           [&](const std::string &m) { return key(m) == key(s); });
                if (present) {
                    ASSERT_GE(idx, 0);
                    // With equal keys the search may return any of them, so only the key at the
                    // returned index is compared.
                    ASSERT_EQ(key(s), key(model[idx]));
                } else {
                    ASSERT_EQ(-1, idx);
                }
            }
            // A strict less-than lets equal keys sit next to each other in any order.
            ASSERT_TRUE(std::is_sorted(model.begin(), model.end(), [&](const std::string &x, const std::string &y) {
                return key(x) < key(y);
            })) << step;
        }
        // The model always inserted where the list reported, so even equal keys must match
        // exactly, byte for byte.
        EXPECT_EQ(model, Items(l.p));
        ExpectLayout(l.p);
    }
}

}  // namespace
