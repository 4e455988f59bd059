// Containers and strings under allocation failure: every allocation of an
// operation is made to fail in turn; the operation must report 0x0200 and
// leave its container and the caller's pointer exactly as they were, then
// succeed once nothing fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_fault_hook.h"
#include "vlibc_error.h"
#include "vlibc_string.h"
#include "vlibc_strlist.h"

using alloc_fault::FailAt;

namespace {

// Copies the items into strings, so a before-and-after check compares contents, not the block's
// address or layout.
std::vector<std::string> Items(const VLIBC_SZLIST *pList) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < pList->nItem; ++i) {
        v.emplace_back(VLIBCSzListGet(pList, i));
    }
    return v;
}

// Raw bytes of the hash block, over a span worked out from its own cbArena and nSlots fields;
// equal spans before and after a failed call mean no byte of the block changed.
std::vector<char> HashBytes(const VLIBC_SZHASH *p) {
    const char *b = reinterpret_cast<const char *>(p);
    return std::vector<char>(b, b + p->cbArena + 8 * p->nSlots + 20);
}
// The whole list block: cbTotal bytes from its start.
std::vector<char> ListBytes(const VLIBC_SZLIST *p) {
    const char *b = reinterpret_cast<const char *>(p);
    return std::vector<char>(b, b + p->cbTotal);
}

// Upper bound on every countdown loop; reaching it without a clean run just ends the loop and
// fails no assertion by itself.
constexpr int kMaxSteps = 1000;

// Hash operations that grow: slots only, arena, and a longer value.
TEST(AllocFault, HashGrowth) {
    // prefill is how many keys k0, k1, ... get "value" before the measured call; "k1" in the third
    // case is one of them, so that call replaces an existing value with a longer one.
    struct Case {
        const char *what;
        int prefill;
        std::string key, value;
    } cases[] = {
        {"25th record grows the slots", 24, "new", "v"},
        {"value larger than the arena", 3, "big", std::string(2000, 'b')},
        {"longer value of an existing key", 3, "k1", std::string(900, 'l')},
    };
    for (const Case &c : cases) {
        int n = 0;
        // Step n fails allocation n of the call, counting from 0; the first step with no injection
        // means every allocation the call makes has already failed once, so the loop ends there.
        for (; n < kMaxSteps; ++n) {
            VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
            ASSERT_NE(nullptr, pHash);
            for (int i = 0; i < c.prefill; ++i) {
                // With prefill 24 this sets k0..k23, so the measured key is the 25th record.
                ASSERT_GE(VLIBCSzHashSetValue(&pHash, ("k" + std::to_string(i)).c_str(), "value"), 0);
            }
            // Pointer and bytes are taken before arming, so the set-up's own allocations are never
            // the one that fails.
            VLIBC_SZHASH *pBefore = pHash;
            std::vector<char> before = HashBytes(pHash);
            // Clears the code so an out-of-memory code afterwards can only come from the measured
            // call.
            VLIBCErrSet(0);
            int rc = 0;
            bool injected = FailAt(n, [&] { rc = VLIBCSzHashSetValue(&pHash, c.key.c_str(), c.value.c_str()); });
            if (!injected) {
                ASSERT_GE(rc, 0) << c.what;
                EXPECT_EQ(c.value, VLIBCSzHashGetValue(pHash, c.key.c_str()));
                VLIBCSzHashFree(pHash);
                break;
            }
            EXPECT_EQ(-1, rc) << c.what << " step " << n;
            EXPECT_EQ(VLIBC_ERR_OUT_OF_MEMORY, VLIBCErrGet());
            // Even a call that would reallocate must leave the caller's pointer on the old block
            // when it fails.
            EXPECT_EQ(pBefore, pHash);
            EXPECT_EQ(before, HashBytes(pHash));
            VLIBCSzHashFree(pHash);
        }
        // n stays 0 only when the very first attempt saw no injection, meaning the call allocated
        // nothing and the case tested no failure path.
        EXPECT_GE(n, 1) << c.what << ": no allocation was ever made";
    }
}

TEST(AllocFault, ListExpansion) {
    // Texts are built before any allocation can fail.
    static const std::string s700(700, 'p'), s3000(3000, 'u'), s600(600, 's'), s500(500, 'm');
    // sortMode goes to VLIBCSzListSort before the operation runs, so the cases with 1 and 16 work
    // on a sorted list and the others on mode 0.
    struct Case {
        const char *what;
        int32_t sortMode;
        std::function<int(VLIBC_SZLIST **)> op;
    } cases[] = {
        {"push", 0, [](VLIBC_SZLIST **pp) { return VLIBCSzListPush(pp, s700.c_str()); }},
        {"insert beyond the end", 0, [](VLIBC_SZLIST **pp) { return VLIBCSzListInsert(pp, 200, "x"); }},
        {"unshift", 0, [](VLIBC_SZLIST **pp) { return VLIBCSzListUnshift(pp, s3000.c_str()); }},
        {"set longer", 0, [](VLIBC_SZLIST **pp) { return VLIBCSzListSet(pp, 1, s600.c_str()); }},
        {"sorted insert", 1, [](VLIBC_SZLIST **pp) { return VLIBCSzListInsert(pp, 0, s500.c_str()); }},
        {"sorted set", 16, [](VLIBC_SZLIST **pp) { return VLIBCSzListSet(pp, 0, s500.c_str()); }},
    };
    for (const Case &c : cases) {
        int n = 0;
        for (; n < kMaxSteps; ++n) {
            VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
            for (const char *s : {"one", "two", "three"}) {
                ASSERT_GE(VLIBCSzListPush(&pList, s), 0);
            }
            // Puts a fourth item at index 5 of a three-item list, past its end, before the
            // measured call.
            ASSERT_GE(VLIBCSzListInsert(&pList, 5, "after gap"), 0);
            ASSERT_EQ(0, VLIBCSzListSort(pList, c.sortMode));
            VLIBC_SZLIST *pBefore = pList;
            VLIBCErrSet(0);
            int rc = 0;
            bool injected = FailAt(n, [&] { rc = c.op(&pList); });
            if (!injected) {
                EXPECT_GE(rc, 0) << c.what;
                // The case must actually grow the block past 512 bytes, or the failure it meant to
                // provoke was never reached.
                EXPECT_GT(pList->cbTotal, 512) << c.what << ": the case must expand";
                VLIBCSzListFree(pList);
                break;
            }
            EXPECT_EQ(-1, rc) << c.what;
            EXPECT_EQ(VLIBC_ERR_OUT_OF_MEMORY, VLIBCErrGet()) << c.what;
            EXPECT_EQ(pBefore, pList) << c.what;
            // A failed call must leave cbTotal at 512, the size the set-up list is expected to
            // have.
            EXPECT_EQ(512, pList->cbTotal);
            VLIBCSzListFree(pList);
        }
        EXPECT_GE(n, 1) << c.what;
    }
    // Byte for byte: the unsorted cases leave every byte of the block alone.
    for (int n = 0; n < kMaxSteps; ++n) {
        VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
        ASSERT_GE(VLIBCSzListPush(&pList, "a"), 0);
        ASSERT_GE(VLIBCSzListInsert(&pList, 3, "b"), 0);
        std::vector<char> before = ListBytes(pList);
        VLIBC_SZLIST *pBefore = pList;
        int rc = 0;
        // 1500 bytes make the block grow; on success the call is expected to return 1, the index
        // passed in.
        const std::string s1500(1500, 'i');
        bool injected = FailAt(n, [&] { rc = VLIBCSzListInsert(&pList, 1, s1500.c_str()); });
        if (!injected) {
            EXPECT_EQ(1, rc);
            VLIBCSzListFree(pList);
            break;
        }
        EXPECT_EQ(pBefore, pList);
        EXPECT_EQ(before, ListBytes(pList));
        VLIBCSzListFree(pList);
    }
}

// Operations that append several items: on failure the list holds exactly
// the items it had (it may have moved into a larger block on the way).
TEST(AllocFault, MultiItemAppends) {
    // 601 bytes: 300 'k', one '=', 300 'v'.
    static const std::string pair = std::string(300, 'k') + "=" + std::string(300, 'v');
    std::string text;
    // i % 3 is 0 for i = 0, 3, 6, ..., so 40 of the 120 words are followed by a doubled comma and
    // the text holds 40 empty fields.
    for (int i = 0; i < 120; ++i) {
        text += "word" + std::to_string(i) + (i % 3 ? "," : ",,");
    }
    struct Case {
        const char *what;
        std::function<int(VLIBC_SZLIST **)> op;
    } cases[] = {
        {"StrSep", [&](VLIBC_SZLIST **pp) { return VLIBCStrSep(text.c_str(), ",", pp); }},
        {"StrTok", [&](VLIBC_SZLIST **pp) { return VLIBCStrTok(text.c_str(), ",", pp); }},
        {"StrSepPair", [](VLIBC_SZLIST **pp) { return VLIBCStrSepPair(pair.c_str(), pp); }},
        {"HashEnumKey", [](VLIBC_SZLIST **pp) {
             // The hash is built inside op, so its 60 insertions run under the countdown too and
             // any of them can be the failing allocation; the caller's list is touched only by the
             // enumeration.
             VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
             int rc = -1;
             if (pHash) {
                 rc = 0;
                 for (int i = 0; i < 60 && rc >= 0; ++i) {
                     rc = VLIBCSzHashSetValue(&pHash, ("key-" + std::to_string(i)).c_str(), "v");
                 }
                 if (rc >= 0) {
                     rc = VLIBCSzHashEnumKey(pHash, pp);
                 }
             }
             VLIBCSzHashFree(pHash);
             return rc;
         }},
        {"Or in place", [](VLIBC_SZLIST **pp) {
             // pB's 100 pushes are counted as well; a failed push frees pB and returns -1 before
             // the caller's list is used.
             VLIBC_SZLIST *pB = VLIBCSzListAlloc(0);
             for (int i = 0; pB && i < 100; ++i) {
                 if (VLIBCSzListPush(&pB, ("other-" + std::to_string(i)).c_str()) < 0) {
                     VLIBCSzListFree(pB);
                     return -1;
                 }
             }
             // VLIBCSzListOr gets the caller's list by address, and a non-null return counts as
             // success.
             VLIBC_SZLIST *pR = pB ? VLIBCSzListOr(pp, pB, 0) : nullptr;
             VLIBCSzListFree(pB);
             return pR ? 0 : -1;
         }},
    };
    for (const Case &c : cases) {
        int n = 0;
        for (; n < kMaxSteps; ++n) {
            VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
            ASSERT_GE(VLIBCSzListPush(&pList, "existing"), 0);
            ASSERT_GE(VLIBCSzListPush(&pList, "items"), 0);
            std::vector<std::string> before = Items(pList);
            VLIBCErrSet(0);
            int rc = 0;
            bool injected = FailAt(n, [&] { rc = c.op(&pList); });
            if (!injected) {
                EXPECT_GE(rc, 0) << c.what;
                // Success must add items beyond the two pushed during set-up.
                EXPECT_GT(pList->nItem, 2) << c.what;
                VLIBCSzListFree(pList);
                break;
            }
            EXPECT_EQ(-1, rc) << c.what << " step " << n;
            EXPECT_EQ(VLIBC_ERR_OUT_OF_MEMORY, VLIBCErrGet()) << c.what << " step " << n;
            EXPECT_EQ(before, Items(pList)) << c.what << " step " << n;
            VLIBCSzListFree(pList);
        }
        EXPECT_GE(n, 1) << c.what;
    }
}

TEST(AllocFault, NewBlocksAndBuffers) {
    // Plain allocations: null and 0x0200.
    struct Case {
        // op makes and returns the new block or buffer; release frees it with the matching call
        // once a step runs without injection.
        const char *what;
        std::function<void *()> op;
        std::function<void(void *)> release;
    } cases[] = {
        {"hash", [] { return static_cast<void *>(VLIBCSzHashAlloc(0)); },
         [](void *p) { VLIBCSzHashFree(static_cast<VLIBC_SZHASH *>(p)); }},
        {"list", [] { return static_cast<void *>(VLIBCSzListAlloc(0)); },
         [](void *p) { VLIBCSzListFree(static_cast<VLIBC_SZLIST *>(p)); }},
        {"StrGet", [] { return static_cast<void *>(VLIBCStrGet("%0300d", 7)); }, [](void *p) { free(p); }},
        {"Pack", [] {
             // The list is made inside op, so its own allocation is counted; it is freed before
             // returning, so only the packed buffer leaves op.
             VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
             void *p = pList ? VLIBCListDBPack(pList, pList->cbTotal) : nullptr;
             VLIBCSzListFree(pList);
             return p;
         },
         [](void *p) { free(p); }},
        {"And new", [] {
             // The same list is passed as both operands; the result is a separate list and is
             // freed with VLIBCSzListFree.
             VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
             void *p = pList ? VLIBCSzListAnd(pList, pList, 0x1000) : nullptr;
             VLIBCSzListFree(pList);
             return p;
         },
         [](void *p) { VLIBCSzListFree(static_cast<VLIBC_SZLIST *>(p)); }},
    };
    for (const Case &c : cases) {
        int n = 0;
        for (; n < kMaxSteps; ++n) {
            void *p = nullptr;
            VLIBCErrSet(0);
            if (!FailAt(n, [&] { p = c.op(); })) {
                EXPECT_NE(nullptr, p) << c.what;
                c.release(p);
                break;
            }
            // A failed creation must give null together with the out-of-memory code.
            EXPECT_EQ(nullptr, p) << c.what;
            EXPECT_EQ(VLIBC_ERR_OUT_OF_MEMORY, VLIBCErrGet()) << c.what;
        }
        EXPECT_GE(n, 1) << c.what;
    }

    // Growable buffers: pointer and size stay as they were.
    for (int n = 0; n < kMaxSteps; ++n) {
        // A zeroed 1024-byte buffer holds an empty string, and appending 2000 characters has to
        // grow it.
        int32_t cb = 1024;
        char *buf = static_cast<char *>(calloc(1, cb));
        std::string big(2000, 'c');
        int rc = 0;
        char *pBefore = buf;
        VLIBCErrSet(0);
        bool injected = FailAt(n, [&] { rc = VLIBCStrCat(&buf, &cb, big.c_str()); });
        if (!injected) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(big, buf);
            free(buf);
            break;
        }
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(VLIBC_ERR_OUT_OF_MEMORY, VLIBCErrGet());
        // A failed append leaves both the caller's pointer and its size of 1024 as they were.
        EXPECT_EQ(pBefore, buf);
        EXPECT_EQ(1024, cb);
        free(buf);
    }
    // The list is built before the loop, so only the join's allocations are counted.
    VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
    ASSERT_GE(VLIBCSzListPush(&pList, std::string(100, 'j').c_str()), 0);
    ASSERT_GE(VLIBCSzListPush(&pList, std::string(100, 'k').c_str()), 0);
    for (int n = 0; n < kMaxSteps; ++n) {
        // 16 bytes are far smaller than the two joined 100-byte items, so the join must grow the
        // buffer.
        int32_t cb = 16;
        char *buf = static_cast<char *>(malloc(cb));
        char *pBefore = buf;
        int rc = 0;
        VLIBCErrSet(0);
        bool injected = FailAt(n, [&] { rc = VLIBCSzListJoin(pList, "/", &buf, &cb); });
        if (!injected) {
            EXPECT_EQ(203, rc);
            EXPECT_EQ(203, cb);
            free(buf);
            break;
        }
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(VLIBC_ERR_OUT_OF_MEMORY, VLIBCErrGet());
        EXPECT_EQ(pBefore, buf);
        // The size passed by address stays at 16 when growing the buffer fails.
        EXPECT_EQ(16, cb);
        free(buf);
    }
    VLIBCSzListFree(pList);
}

// A mode-16 sort allocates its keys first: a failure moves nothing.
TEST(AllocFault, UnicodeSortMovesNothing) {
    // ICU's one-time initialisation does not recover from a failed
    // allocation (later callers wait on it for ever), so the collator and
    // its data are loaded before any allocation is made to fail.
    {
        VLIBC_SZLIST *pWarm = VLIBCSzListAlloc(0);
        ASSERT_GE(VLIBCSzListPush(&pWarm, "b"), 0);
        ASSERT_GE(VLIBCSzListPush(&pWarm, "A"), 0);
        ASSERT_EQ(0, VLIBCSzListSort(pWarm, 16));
        VLIBCSzListFree(pWarm);
    }
    // Each step builds a fresh unsorted list, so every attempt sorts the same input.
    for (int n = 0; n < kMaxSteps; ++n) {
        VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
        for (const char *s : {"delta", "Alpha", "charlie", "Bravo"}) {
            ASSERT_GE(VLIBCSzListPush(&pList, s), 0);
        }
        // Taken before arming; after a failure the whole block, not just the item order, must
        // match.
        std::vector<char> before = ListBytes(pList);
        int rc = 0;
        VLIBCErrSet(0);
        bool injected = FailAt(n, [&] { rc = VLIBCSzListSort(pList, 16); });
        if (!injected) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ((std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}), Items(pList));
            VLIBCSzListFree(pList);
            break;
        }
        if (0 == rc) {
            // ICU may absorb a failed allocation of its own and still succeed.
            EXPECT_EQ((std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}), Items(pList));
        } else {
            // A failure may be reported as out-of-memory or as the Unicode error, but either way
            // no byte of the list may have moved.
            EXPECT_TRUE(VLIBC_ERR_OUT_OF_MEMORY == VLIBCErrGet() || VLIBC_ERR_UNICODE == VLIBCErrGet());
            EXPECT_EQ(before, ListBytes(pList));
        }
        VLIBCSzListFree(pList);
    }
}

}  // namespace
