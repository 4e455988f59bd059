// String hash: placement, probing through tombstones, growth figures and a
// model test against std::map.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vlibc_error.h"
#include "vlibc_strlist.h"

namespace {

struct HashGuard {
    VLIBC_SZHASH *p;
    ~HashGuard() { VLIBCSzHashFree(p); }
};
struct ListGuard {
    VLIBC_SZLIST *p;
    ~ListGuard() { VLIBCSzListFree(p); }
};

std::vector<std::string> EnumKeys(const VLIBC_SZHASH *pHash) {
    ListGuard l{VLIBCSzListAlloc(0)};
    EXPECT_EQ(pHash->nRecords, VLIBCSzHashEnumKey(pHash, &l.p));
    std::vector<std::string> keys;
    for (int32_t i = 0; i < l.p->nItem; ++i) {
        keys.emplace_back(VLIBCSzListGet(l.p, i));
    }
    return keys;
}

// Arena bytes handed out so far must match cbFree exactly.
void ExpectArenaAccounting(const VLIBC_SZHASH *pHash) {
    const uint32_t arenaStart = VLIBC_SZHASH_HEADER + VLIBC_SZHASH_SLOT_SIZE * pHash->nSlots;
    EXPECT_EQ(pHash->cbArena - pHash->cbFree, static_cast<int32_t>(pHash->offNext - arenaStart));
    EXPECT_GE(pHash->cbFree, 0);
}

TEST(SzHash, FreshHashFigures) {
    struct Case {
        int32_t size;
        int32_t arena;
    } cases[] = {{0, 512}, {-7, 512}, {511, 512}, {512, 512}, {513, 513}, {4096, 4096}};
    for (const Case &c : cases) {
        HashGuard h{VLIBCSzHashAlloc(c.size)};
        ASSERT_NE(nullptr, h.p);
        EXPECT_EQ(c.arena, h.p->cbArena) << c.size;
        EXPECT_EQ(c.arena, h.p->cbFree);
        EXPECT_EQ(31, h.p->nSlots);
        EXPECT_EQ(0, h.p->nRecords);
        EXPECT_EQ(static_cast<uint32_t>(20 + 8 * 31), h.p->offNext);
        for (int32_t i = 0; i < h.p->nSlots; ++i) {
            EXPECT_EQ(0u, h.p->slots[i].offKey);
            EXPECT_EQ(0u, h.p->slots[i].offValue);
        }
    }
}

TEST(SzHash, HomeSlotsFollowTheWordSum) {
    struct Case {
        const char *key;
        int slot;
    } cases[] = {
        {"a", 4}, {"b", 5}, {"c", 6}, {"ab", 13}, {"abcde", 21}, {"key", 10}, {"", 0}, {"xxxxxxxxx", 28},
        // Two words of 0xffffffff wrap to 0xfffffffe: 2, not the 20 of an
        // unbounded sum.
        {"\xff\xff\xff\xff\xff\xff\xff\xff", 2},
    };
    for (const Case &c : cases) {
        HashGuard h{VLIBCSzHashAlloc(0)};
        EXPECT_EQ(c.slot, VLIBCSzHashSetValue(&h.p, c.key, "v")) << c.key;
    }
}

TEST(SzHash, ABCLandInSlots456AndEnumerateInSlotOrder) {
    HashGuard h{VLIBCSzHashAlloc(0)};
    EXPECT_EQ(6, VLIBCSzHashSetValue(&h.p, "c", "3"));
    EXPECT_EQ(4, VLIBCSzHashSetValue(&h.p, "a", "1"));
    EXPECT_EQ(5, VLIBCSzHashSetValue(&h.p, "b", "2"));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), EnumKeys(h.p));
    EXPECT_STREQ("2", VLIBCSzHashGetValue(h.p, "b"));
    // Each record costs key + value + 2 bytes of arena.
    EXPECT_EQ(512 - 3 * 4, h.p->cbFree);
    ExpectArenaAccounting(h.p);
}

TEST(SzHash, ProbingAndTombstones) {
    // "a", "#", "B" and "\x9f" all have home slot 4; "C" has 5.
    HashGuard h{VLIBCSzHashAlloc(0)};
    EXPECT_EQ(4, VLIBCSzHashSetValue(&h.p, "a", "1"));
    EXPECT_EQ(5, VLIBCSzHashSetValue(&h.p, "#", "2"));
    EXPECT_EQ(6, VLIBCSzHashSetValue(&h.p, "B", "3"));

    // A removed key leaves a tombstone: lookups walk through it.
    EXPECT_STREQ("2", VLIBCSzHashRemoveKey(h.p, "#"));
    EXPECT_EQ(2, h.p->nRecords);
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(h.p, "#"));
    EXPECT_STREQ("3", VLIBCSzHashGetValue(h.p, "B"));
    EXPECT_EQ(nullptr, VLIBCSzHashRemoveKey(h.p, "#"));

    // A new key whose probe path crosses the tombstone takes it.
    EXPECT_EQ(5, VLIBCSzHashSetValue(&h.p, "\x9f", "4"));
    // Storing an existing key finds it beyond a tombstone instead of
    // taking the tombstone.
    EXPECT_STREQ("1", VLIBCSzHashRemoveKey(h.p, "a"));
    EXPECT_EQ(6, VLIBCSzHashSetValue(&h.p, "B", "5"));
    EXPECT_STREQ("5", VLIBCSzHashGetValue(h.p, "B"));
    // A tombstone in the home slot itself is not reused: "a" comes back
    // in the first free slot after the live ones.
    EXPECT_EQ(7, VLIBCSzHashSetValue(&h.p, "a", "6"));
    // "C" (home 5, live "\x9f") probes on to 8.
    EXPECT_EQ(8, VLIBCSzHashSetValue(&h.p, "C", "7"));
    EXPECT_EQ((std::vector<std::string>{"\x9f", "B", "a", "C"}), EnumKeys(h.p));
    ExpectArenaAccounting(h.p);
}

TEST(SzHash, ReplacingValues) {
    HashGuard h{VLIBCSzHashAlloc(0)};
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "key", "medium"), 0);
    const int32_t cbFree = h.p->cbFree;
    EXPECT_EQ(512 - 11, cbFree);
    // Not longer: written over the old bytes, no arena used.
    EXPECT_EQ(10, VLIBCSzHashSetValue(&h.p, "key", "short"));
    EXPECT_EQ(cbFree, h.p->cbFree);
    EXPECT_STREQ("short", VLIBCSzHashGetValue(h.p, "key"));
    EXPECT_EQ(10, VLIBCSzHashSetValue(&h.p, "key", "small"));
    EXPECT_EQ(cbFree, h.p->cbFree);
    // Longer than what is stored now (not than the bytes once there): fresh
    // arena bytes for the value only.
    EXPECT_EQ(10, VLIBCSzHashSetValue(&h.p, "key", "medium"));
    EXPECT_EQ(cbFree - 7, h.p->cbFree);
    EXPECT_EQ(10, VLIBCSzHashSetValue(&h.p, "key", "much longer value"));
    EXPECT_EQ(cbFree - 7 - 18, h.p->cbFree);
    EXPECT_STREQ("much longer value", VLIBCSzHashGetValue(h.p, "key"));
    EXPECT_EQ(1, h.p->nRecords);
    ExpectArenaAccounting(h.p);
}

TEST(SzHash, TwentyFifthRecordGrowsTo119Slots) {
    HashGuard h{VLIBCSzHashAlloc(0)};
    char key[8];
    for (int i = 0; i < 24; ++i) {
        snprintf(key, sizeof(key), "k%02d", i);
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, key, "v00"), 0);
        ASSERT_EQ(31, h.p->nSlots) << i;
    }
    EXPECT_EQ(24, h.p->nRecords);
    EXPECT_EQ(512 - 24 * 8, h.p->cbFree);
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "k24", "v00"), 0);
    // Room enough in the arena: only the slots grow, the arena keeps its
    // size and the records are packed again.
    EXPECT_EQ(119, h.p->nSlots);
    EXPECT_EQ(512, h.p->cbArena);
    EXPECT_EQ(512 - 25 * 8, h.p->cbFree);
    EXPECT_EQ(25, h.p->nRecords);
    ExpectArenaAccounting(h.p);
    for (int i = 0; i < 25; ++i) {
        snprintf(key, sizeof(key), "k%02d", i);
        EXPECT_STREQ("v00", VLIBCSzHashGetValue(h.p, key)) << key;
    }
    // 119 slots take 90 records; the 91st grows them to 471.
    for (int i = 25; i < 90; ++i) {
        snprintf(key, sizeof(key), "k%02d", i);
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, key, ""), 0);
    }
    EXPECT_EQ(119, h.p->nSlots);
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "k90", ""), 0);
    EXPECT_EQ(471, h.p->nSlots);
    EXPECT_EQ(91, h.p->nRecords);
    ExpectArenaAccounting(h.p);
}

TEST(SzHash, ArenaGrowthFigures) {
    // need >= cbFree with no records: need + cbArena + free * need.
    {
        HashGuard h{VLIBCSzHashAlloc(0)};
        std::string big(600, 'x');
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, "k", big.c_str()), 0);
        const int32_t need = 2 + 601;
        EXPECT_EQ(need + 512 + 31 * need, h.p->cbArena);
        EXPECT_EQ(h.p->cbArena - need, h.p->cbFree);
        EXPECT_EQ(31, h.p->nSlots);
        ExpectArenaAccounting(h.p);
    }
    // With records: avg = cbArena / nRecords, truncated.
    {
        HashGuard h{VLIBCSzHashAlloc(0)};
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, "a", "1"), 0);
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, "b", "2"), 0);
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, "c", "3"), 0);
        std::string big(510, 'y');
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, "d", big.c_str()), 0);
        const int32_t need = 2 + 511;
        EXPECT_EQ(need + 512 + 28 * (512 / 3), h.p->cbArena);
        EXPECT_EQ(h.p->cbArena - 12 - need, h.p->cbFree);
        EXPECT_EQ(big, VLIBCSzHashGetValue(h.p, "d"));
        EXPECT_STREQ("2", VLIBCSzHashGetValue(h.p, "b"));
    }
    // A longer value counts only its own bytes as need. need == cbFree
    // grows too.
    {
        HashGuard h{VLIBCSzHashAlloc(0)};
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, "a", ""), 0);
        EXPECT_EQ(509, h.p->cbFree);
        std::string v(508, 'z');
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, "a", v.c_str()), 0);
        EXPECT_EQ(509 + 512 + 30 * 512, h.p->cbArena);
        // The old empty value stays behind as dead bytes.
        EXPECT_EQ(h.p->cbArena - 3 - 509, h.p->cbFree);
    }
}

TEST(SzHash, ValueTakenFromTheHashItselfSurvivesGrowth) {
    HashGuard h{VLIBCSzHashAlloc(0)};
    std::string v(300, 'q');
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "src", v.c_str()), 0);
    // The second copy does not fit: the hash moves while the value being
    // stored still points into the old block.
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "dst", VLIBCSzHashGetValue(h.p, "src")), 0);
    EXPECT_GT(h.p->cbArena, 512);
    EXPECT_EQ(v, VLIBCSzHashGetValue(h.p, "dst"));
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, VLIBCSzHashGetValue(h.p, "dst"), "key from value"), 0);
    EXPECT_STREQ("key from value", VLIBCSzHashGetValue(h.p, v.c_str()));
}

TEST(SzHash, EmptyResetsRecordsAndArena) {
    HashGuard h{VLIBCSzHashAlloc(0)};
    ASSERT_EQ(4, VLIBCSzHashSetValue(&h.p, "a", "1"));
    ASSERT_EQ(5, VLIBCSzHashSetValue(&h.p, "b", "2"));
    ASSERT_EQ(6, VLIBCSzHashSetValue(&h.p, "c", "3"));
    EXPECT_EQ(h.p, VLIBCSzHashEmpty(h.p));
    EXPECT_EQ(0, h.p->nRecords);
    EXPECT_EQ(h.p->cbArena, h.p->cbFree);
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(h.p, "a"));
    EXPECT_EQ(0, VLIBCSzHashEnumKey(h.p, nullptr));
    // The old records are tombstones now: "a" (home 4) passes them and
    // takes the first one after its home.
    EXPECT_EQ(5, VLIBCSzHashSetValue(&h.p, "a", "x"));
    EXPECT_STREQ("x", VLIBCSzHashGetValue(h.p, "a"));
    EXPECT_EQ(h.p->cbArena - 4, h.p->cbFree);
    ExpectArenaAccounting(h.p);
}

TEST(SzHash, ArgumentChecks) {
    HashGuard h{VLIBCSzHashAlloc(0)};
    VLIBC_SZHASH *pNull = nullptr;
    VLIBCErrSet(0);
    EXPECT_EQ(-1, VLIBCSzHashSetValue(nullptr, "k", "v"));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCSzHashSetValue(&pNull, "k", "v"));
    EXPECT_EQ(-1, VLIBCSzHashSetValue(&h.p, nullptr, "v"));
    EXPECT_EQ(-1, VLIBCSzHashSetValue(&h.p, "k", nullptr));
    EXPECT_EQ(0, h.p->nRecords);
    // Lookups of absent keys set no code.
    VLIBCErrSet(0);
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(h.p, "k"));
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(nullptr, "k"));
    EXPECT_EQ(nullptr, VLIBCSzHashGetValue(h.p, nullptr));
    EXPECT_EQ(nullptr, VLIBCSzHashRemoveKey(h.p, "k"));
    EXPECT_EQ(0, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCSzHashEnumKey(nullptr, nullptr));
    VLIBC_SZLIST *pNoList = nullptr;
    EXPECT_EQ(-1, VLIBCSzHashEnumKey(h.p, &pNoList));
    EXPECT_EQ(nullptr, VLIBCSzHashEmpty(nullptr));
    VLIBCSzHashFree(nullptr);
}

// Long random sequences of stores, replacements and removals over a small
// key space (many collisions, many tombstones, several growths), checked
// after every step against std::map.
TEST(SzHash, ModelAgainstStdMap) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 6; ++round) {
        HashGuard h{VLIBCSzHashAlloc(round * 100)};
        std::map<std::string, std::string> model;
        const int keySpace = 20 + round * 60;
        for (int step = 0; step < 4000; ++step) {
            std::string key = "k" + std::to_string(rng() % keySpace);
            if (rng() % 7 == 0) {
                key = std::string(1, static_cast<char>('a' + rng() % 26));
            }
            int op = static_cast<int>(rng() % 10);
            if (op < 6) {
                std::string value(rng() % 40, static_cast<char>('A' + rng() % 26));
                int slot = VLIBCSzHashSetValue(&h.p, key.c_str(), value.c_str());
                ASSERT_GE(slot, 0);
                ASSERT_LT(slot, h.p->nSlots);
                model[key] = value;
            } else if (op < 9) {
                const char *removed = VLIBCSzHashRemoveKey(h.p, key.c_str());
                auto it = model.find(key);
                if (it == model.end()) {
                    ASSERT_EQ(nullptr, removed);
                } else {
                    ASSERT_NE(nullptr, removed);
                    ASSERT_EQ(it->second, removed);
                    model.erase(it);
                }
            } else if (rng() % 50 == 0) {
                VLIBCSzHashEmpty(h.p);
                model.clear();
            }
            ASSERT_EQ(static_cast<int32_t>(model.size()), h.p->nRecords);
            const char *got = VLIBCSzHashGetValue(h.p, key.c_str());
            auto it = model.find(key);
            if (it == model.end()) {
                ASSERT_EQ(nullptr, got);
            } else {
                ASSERT_NE(nullptr, got);
                ASSERT_EQ(it->second, got);
            }
        }
        ExpectArenaAccounting(h.p);
        std::vector<std::string> keys = EnumKeys(h.p);
        ASSERT_EQ(model.size(), keys.size());
        for (const std::string &k : keys) {
            ASSERT_EQ(1u, model.count(k)) << k;
            ASSERT_EQ(model[k], VLIBCSzHashGetValue(h.p, k.c_str()));
        }
        // Enumeration runs in slot order: the slot of each key, as found by
        // storing it again, ascends.
        int last = -1;
        for (const std::string &k : keys) {
            int slot = VLIBCSzHashSetValue(&h.p, k.c_str(), model[k].c_str());
            ASSERT_GT(slot, last);
            last = slot;
        }
    }
}

}  // namespace
