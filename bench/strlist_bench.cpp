// The string hash and string list beside the standard containers doing the
// same work, at 10, 100, 1000 and 10000 items. Each pair runs in the same
// program; the table at the end gives vlibc time / std time per operation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "vlibc_strlist.h"

namespace {

// Seeding with n makes the key set identical for both members of a pair at the same size. The
// index suffix keeps every key distinct even if two draws repeat, so n keys always give n entries.
std::vector<std::string> Keys(int64_t n) {
    std::vector<std::string> keys;
    std::mt19937 rng(static_cast<uint32_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        keys.push_back("key-" + std::to_string(rng()) + "-" + std::to_string(i));
    }
    return keys;
}

// Every key maps to the same fixed value. p is passed by address to each set, so the pointer
// returned is whatever the last set left in p.
VLIBC_SZHASH *BuildHash(const std::vector<std::string> &keys) {
    VLIBC_SZHASH *p = VLIBCSzHashAlloc(0);
    for (const std::string &k : keys) {
        VLIBCSzHashSetValue(&p, k.c_str(), "some value");
    }
    return p;
}

// Items are pushed in key order through the address of p, as BuildHash does.
VLIBC_SZLIST *BuildList(const std::vector<std::string> &keys) {
    VLIBC_SZLIST *p = VLIBCSzListAlloc(0);
    for (const std::string &k : keys) {
        VLIBCSzListPush(&p, k.c_str());
    }
    return p;
}

// ------------------------------------------------------------------- hash

void VlibcHashSet(benchmark::State &state) {
    // The keys are made before the loop, so only building and freeing the hash is timed. The std
    // side destroys its map at the end of each pass, so both sides pay for teardown.
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        VLIBC_SZHASH *p = BuildHash(keys);
        benchmark::DoNotOptimize(p);
        VLIBCSzHashFree(p);
    }
}
void StdHashSet(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> m;
        for (const std::string &k : keys) {
            m[k] = "some value";
        }
        benchmark::DoNotOptimize(m);
    }
}

// The hash is built once, and each pass looks up every key, giving n successful lookups per pass.
void VlibcHashGet(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    VLIBC_SZHASH *p = BuildHash(keys);
    for (auto _ : state) {
        for (const std::string &k : keys) {
            benchmark::DoNotOptimize(VLIBCSzHashGetValue(p, k.c_str()));
        }
    }
    VLIBCSzHashFree(p);
}
void StdHashGet(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    std::unordered_map<std::string, std::string> m;
    for (const std::string &k : keys) {
        m[k] = "some value";
    }
    for (auto _ : state) {
        for (const std::string &k : keys) {
            // The same as the hash's lookup: from a C string.
            benchmark::DoNotOptimize(m.find(k.c_str()));
        }
    }
}

// Building and freeing are paused out, leaving only the n removals of keys that are all present.
void VlibcHashRemove(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        VLIBC_SZHASH *p = BuildHash(keys);
        state.ResumeTiming();
        for (const std::string &k : keys) {
            benchmark::DoNotOptimize(VLIBCSzHashRemoveKey(p, k.c_str()));
        }
        state.PauseTiming();
        VLIBCSzHashFree(p);
        state.ResumeTiming();
    }
}
void StdHashRemove(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // The map is on the heap so that its destruction can go under PauseTiming like the vlibc
        // free. A local map would be destroyed at the end of the loop body, inside the timed
        // region.
        auto *m = new std::unordered_map<std::string, std::string>();
        for (const std::string &k : keys) {
            (*m)[k] = "some value";
        }
        state.ResumeTiming();
        for (const std::string &k : keys) {
            // Erasing by a C string builds a temporary std::string each time, matching the
            // C-string remove on the vlibc side.
            benchmark::DoNotOptimize(m->erase(k.c_str()));
        }
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
}

// ------------------------------------------------------------------- list

void VlibcListPush(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        VLIBC_SZLIST *p = BuildList(keys);
        benchmark::DoNotOptimize(p);
        VLIBCSzListFree(p);
    }
}
void StdListPush(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        std::vector<std::string> v;
        for (const std::string &k : keys) {
            // Constructing from c_str makes each element measure and copy the text, as a push from
            // a C string must.
            v.emplace_back(k.c_str());
        }
        benchmark::DoNotOptimize(v);
    }
}

// Every item goes to the middle of what is there: both shift half the table.
void VlibcListInsert(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        VLIBC_SZLIST *p = VLIBCSzListAlloc(0);
        for (const std::string &k : keys) {
            // The position is read from nItem after each insert: 0 items give 0, 3 give 1 and 4
            // give 2, so each item lands in the current middle. p goes by address because the
            // insert may change it.
            VLIBCSzListInsert(&p, p->nItem / 2, k.c_str());
        }
        benchmark::DoNotOptimize(p);
        VLIBCSzListFree(p);
    }
}
void StdListInsert(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        std::vector<std::string> v;
        for (const std::string &k : keys) {
            // Gives the same positions as the vlibc side: a size of 3 gives begin() + 1.
            v.emplace(v.begin() + static_cast<ptrdiff_t>(v.size() / 2), k.c_str());
        }
        benchmark::DoNotOptimize(v);
    }
}

// 100 lookups of present items in an unsorted list (linear scans), and in a
// byte-sorted list (binary search) beside std::lower_bound.
constexpr int kFinds = 100;

// The fixed seed gives the same probes on every run. Draws are with replacement, so a key may be
// probed more than once, but every probe is a present key. The ranges start at 10, so keys is
// never empty.
std::vector<std::string> Probes(const std::vector<std::string> &keys) {
    std::vector<std::string> probes;
    std::mt19937 rng(7);
    for (int i = 0; i < kFinds; ++i) {
        probes.push_back(keys[rng() % keys.size()]);
    }
    return probes;
}

void VlibcListFind(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    auto probes = Probes(keys);
    VLIBC_SZLIST *p = BuildList(keys);
    for (auto _ : state) {
        for (const std::string &k : probes) {
            benchmark::DoNotOptimize(VLIBCSzListFind(p, k.c_str()));
        }
    }
    VLIBCSzListFree(p);
}
void StdListFind(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    auto probes = Probes(keys);
    for (auto _ : state) {
        for (const std::string &k : probes) {
            const char *sz = k.c_str();
            // strcmp on the C strings mirrors the C-string comparison of the vlibc list, and the
            // scan stops at the first match.
            benchmark::DoNotOptimize(
                std::find_if(keys.begin(), keys.end(), [sz](const std::string &s) { return 0 == strcmp(s.c_str(), sz); }));
        }
    }
}

void VlibcListSortedFind(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    auto probes = Probes(keys);
    VLIBC_SZLIST *p = BuildList(keys);
    // The list is sorted once before the loop, so only the lookups are timed.
    VLIBCSzListSort(p, VLIBC_SZLIST_SORT_BYTES);
    for (auto _ : state) {
        for (const std::string &k : probes) {
            benchmark::DoNotOptimize(VLIBCSzListFind(p, k.c_str()));
        }
    }
    VLIBCSzListFree(p);
}
void StdListSortedFind(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    auto probes = Probes(keys);
    // std::string ordering compares characters as unsigned char, so this gives a byte order over
    // keys made only of ASCII letters, digits and hyphens.
    std::sort(keys.begin(), keys.end());
    for (auto _ : state) {
        for (const std::string &k : probes) {
            benchmark::DoNotOptimize(std::lower_bound(keys.begin(), keys.end(), k));
        }
    }
}

// Sorting a fresh unsorted copy each time (the copy is not timed).
void VlibcListSort(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    VLIBC_SZLIST *pOrig = BuildList(keys);
    for (auto _ : state) {
        state.PauseTiming();
        // The list is copied as one malloc'd block of cbTotal bytes and released with a single
        // free. Each pass therefore sorts the same unsorted order.
        auto *p = static_cast<VLIBC_SZLIST *>(malloc(static_cast<size_t>(pOrig->cbTotal)));
        memcpy(p, pOrig, static_cast<size_t>(pOrig->cbTotal));
        state.ResumeTiming();
        VLIBCSzListSort(p, VLIBC_SZLIST_SORT_BYTES);
        state.PauseTiming();
        free(p);
        state.ResumeTiming();
    }
    VLIBCSzListFree(pOrig);
}
void StdListSort(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh copy on each pass means every sort starts from the order Keys produced.
        std::vector<std::string> v = keys;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v);
    }
}

// The case-insensitive sort (mode 16) has no standard peer; it is shown
// beside the byte sort of the same items instead.
void VlibcListSortNoCase(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    VLIBC_SZLIST *pOrig = BuildList(keys);
    for (auto _ : state) {
        state.PauseTiming();
        auto *p = static_cast<VLIBC_SZLIST *>(malloc(static_cast<size_t>(pOrig->cbTotal)));
        memcpy(p, pOrig, static_cast<size_t>(pOrig->cbTotal));
        state.ResumeTiming();
        // The copying and timing are the same as in VlibcListSort, so its row in the table
        // compares the two sort modes on identical input.
        VLIBCSzListSort(p, VLIBC_SZLIST_SORT_NOCASE);
        state.PauseTiming();
        free(p);
        state.ResumeTiming();
    }
    VLIBCSzListFree(pOrig);
}

void VlibcListJoin(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    VLIBC_SZLIST *p = BuildList(keys);
    for (auto _ : state) {
        // The output buffer starts as one malloc'd byte with cb at 1, and both are passed by
        // address. Whatever buf points to after the join is what gets freed.
        int32_t cb = 1;
        char *buf = static_cast<char *>(malloc(1));
        benchmark::DoNotOptimize(VLIBCSzListJoin(p, ",", &buf, &cb));
        free(buf);
    }
    VLIBCSzListFree(p);
}
void StdListJoin(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        std::string out;
        // The exact size is reserved first: each key plus one byte covers the n - 1 commas with
        // one byte to spare, so the appends never reallocate.
        size_t need = 0;
        for (const std::string &k : keys) {
            need += k.size() + 1;
        }
        out.reserve(need);
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i) {
                out += ',';
            }
            out += keys[i];
        }
        benchmark::DoNotOptimize(out);
    }
}

// Each op registers a vlibc and a std benchmark at 10, 100, 1000 and 10000 items. The framework
// appends the argument, giving names such as vlibc/HashGet/1000 that main pairs up. Each use
// supplies the final semicolon.
#define PAIR(op)                                                                  \
    BENCHMARK(Vlibc##op)->Name("vlibc/" #op)->RangeMultiplier(10)->Range(10, 10000); \
    BENCHMARK(Std##op)->Name("std/" #op)->RangeMultiplier(10)->Range(10, 10000)

PAIR(HashSet);
PAIR(HashGet);
PAIR(HashRemove);
PAIR(ListPush);
PAIR(ListInsert);
PAIR(ListFind);
PAIR(ListSortedFind);
PAIR(ListSort);
PAIR(ListJoin);
BENCHMARK(VlibcListSortNoCase)->Name("vlibc/ListSortNoCase")->RangeMultiplier(10)->Range(10, 10000);

// Keeps the console output and remembers each result for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // Only per-iteration runs that finished without error are kept. Aggregate rows such as
            // means are skipped, and each entry is keyed by the full name including the size.
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                // This is CPU time per iteration in the run's time unit, which is nanoseconds here
                // because no unit is set.
                ns[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // CPU time: the build machines are shared, and wall time would mostly
    // measure the neighbours.
    printf("\n%-16s %7s %14s %14s %8s\n", "operation", "items", "vlibc cpu ns", "std cpu ns", "ratio");
    // The map is ordered by name, so rows come out grouped by op, with sizes sorting as strings:
    // 10, 100, 1000, 10000.
    for (const auto &[name, t] : reporter.ns) {
        // rfind at position 0 is a prefix test. std/ entries are skipped here because each one is
        // reached as a peer.
        if (0 != name.rfind("vlibc/", 0)) {
            continue;
        }
        // For example, vlibc/HashGet/1000 gives rest HashGet/1000, op HashGet, items 1000 and peer
        // std/HashGet/1000.
        std::string rest = name.substr(6);
        std::string op = rest.substr(0, rest.find('/'));
        std::string items = rest.substr(rest.find('/') + 1);
        std::string peer = "std/" + rest;
        // ListSortNoCase has no std peer, so it is set against the byte sort at the same size.
        if ("ListSortNoCase" == op) {
            peer = "vlibc/ListSort/" + items;
        }
        auto it = reporter.ns.find(peer);
        // A peer that is absent, because it was filtered out or failed, or that has a zero time,
        // skips the row instead of being divided by.
        if (it == reporter.ns.end() || it->second <= 0) {
            continue;
        }
        printf("%-16s %7s %14.0f %14.0f %8.2f%s\n", op.c_str(), items.c_str(), t, it->second, t / it->second,
               "ListSortNoCase" == op ? "  (vs byte sort)" : "");
    }
    benchmark::Shutdown();
    return 0;
}
