// Key-value and section files against the floor of a safe rewrite.
//
// Every rewrite of a configuration file reads the file, writes all of it to
// a temporary file, syncs it and renames it. The floor does exactly that and
// nothing else (read, write the same bytes, fsync, rename), so each
// routine's figure is printed as a ratio to the floor for the same file; the
// goal is within 1.3x, growing linearly with the file. `sed -i` (which does
// not sync) and `crudini --set` are timed in the same run as outside
// reference points.
//
// Usage: keyvalue_bench [--dir=DIR] [--cpu] [google benchmark flags]
// DIR (default /tmp) should be on the file system of interest.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vlibc_file.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

extern char **environ;

namespace {

std::string gDir = "/tmp";
// --cpu: ratios from the CPU time of this process rather than the wall
// time. Meant for a memory file system on a busy machine, where fsync costs
// nothing and the wall time mostly measures the other processes; the
// figures of sed and crudini (child processes) are then left out.
bool gCpuTime = false;

void WriteAll(const std::string &path, const std::string &s) {
    FILE *fp = fopen(path.c_str(), "we");
    if (!fp) abort();
    fwrite(s.data(), 1, s.size(), fp);
    fclose(fp);
}

// "keyN=value number N" lines.
std::string KvPath(int64_t lines) {
    std::string p = gDir + "/kvbench-" + std::to_string(lines) + ".conf";
    std::string s;
    for (int64_t i = 0; i < lines; ++i) s += "key" + std::to_string(i) + "=\"value number " + std::to_string(i) + "\"\n";
    WriteAll(p, s);
    return p;
}

// Sections "secN" of ten pairs each.
std::string SectionPath(int64_t sections) {
    std::string p = gDir + "/secbench-" + std::to_string(sections) + ".conf";
    std::string s;
    for (int64_t i = 0; i < sections; ++i) {
        s += "[sec" + std::to_string(i) + "]\n";
        for (int k = 0; k < 10; ++k) s += "key" + std::to_string(k) + "=value " + std::to_string(i * 10 + k) + "\n";
    }
    WriteAll(p, s);
    return p;
}

// The floor: read everything, write the same bytes beside it, sync, rename.
// With syncDir the directory is synced after the rename as well, which the
// library's rewrite does so that a finished rewrite survives a power cut.
void FloorRewrite(const std::string &path, bool syncDir = false) {
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    fstat(in, &st);
    std::string buf(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = read(in, buf.data() + got, buf.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(in);
    std::string tmp = path + ".XXXXXX";
    int out = mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) abort();
    if (static_cast<ssize_t>(got) != write(out, buf.data(), got)) abort();
    fsync(out);
    fchmod(out, st.st_mode & 07777);
    close(out);
    rename(tmp.c_str(), path.c_str());
    if (syncDir) {
        int d = open(gDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fsync(d);
        close(d);
    }
}

int Spawn(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (0 != rc) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------- key-value

void BM_KvFloor(benchmark::State &state) {
    const std::string f = KvPath(state.range(0));
    for (auto _ : state) FloorRewrite(f);
}

void BM_KvFloorDirSync(benchmark::State &state) {
    const std::string f = KvPath(state.range(0));
    for (auto _ : state) FloorRewrite(f, true);
}

void BM_KvGetKeyValue(benchmark::State &state) {
    const std::string f = KvPath(state.range(0));
    // The last line: the whole file is read.
    const std::string key = "key" + std::to_string(state.range(0) - 1);
    char buf[64];
    for (auto _ : state) {
        if (VLIBCFileGetKeyValue(f.c_str(), key.c_str(), buf, sizeof buf, 0) <= 0) state.SkipWithError("get");
    }
}

void BM_KvSetKeyValue(benchmark::State &state) {
    const std::string f = KvPath(state.range(0));
    const std::string key = "key" + std::to_string(state.range(0) / 2);
    int i = 0;
    for (auto _ : state) {
        std::string v = "changed " + std::to_string(i++ & 1);
        if (1 != VLIBCFileSetKeyValue(f.c_str(), key.c_str(), v.c_str(), "%s=\"%s\"\n")) state.SkipWithError("set");
    }
}

void BM_KvSetKeys50(benchmark::State &state) {
    const int64_t lines = state.range(0);
    const std::string f = KvPath(lines);
    int i = 0;
    for (auto _ : state) {
        VLIBC_SZHASH *h = VLIBCSzHashAlloc(4096);
        // 50 keys spread over the file (keys past its end are appended the
        // first time and replaced afterwards).
        for (int k = 0; k < 50; ++k) {
            std::string key = "key" + std::to_string(k * lines / 50);
            VLIBCSzHashSetValue(&h, key.c_str(), (i & 1) ? "one" : "two");
        }
        ++i;
        if (VLIBCFileSetKeys(f.c_str(), h, nullptr, "%s=\"%s\"\n") < 0) state.SkipWithError("setkeys");
        VLIBCSzHashFree(h);
    }
}

void BM_KvSed(benchmark::State &state) {
    const std::string f = KvPath(state.range(0));
    const std::string key = "key" + std::to_string(state.range(0) / 2);
    int i = 0;
    for (auto _ : state) {
        std::string expr = "s/^" + key + "=.*/" + key + "=\"changed " + std::to_string(i++ & 1) + "\"/";
        if (0 != Spawn({"/usr/bin/sed", "-i", expr, f})) state.SkipWithError("sed");
    }
}

// ---------------------------------------------------------------- sections

void BM_SecFloor(benchmark::State &state) {
    const std::string f = SectionPath(state.range(0));
    for (auto _ : state) FloorRewrite(f);
}

void BM_SecFloorDirSync(benchmark::State &state) {
    const std::string f = SectionPath(state.range(0));
    for (auto _ : state) FloorRewrite(f, true);
}

void BM_SecGetSection(benchmark::State &state) {
    const std::string f = SectionPath(state.range(0));
    const std::string sec = "sec" + std::to_string(state.range(0) - 1);
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(1024);
    for (auto _ : state) {
        VLIBCSzHashEmpty(h);
        if (10 != VLIBCFileGetSection(f.c_str(), sec.c_str(), &h)) state.SkipWithError("get");
    }
    VLIBCSzHashFree(h);
}

void BM_SecSetSection(benchmark::State &state) {
    const std::string f = SectionPath(state.range(0));
    const std::string sec = "sec" + std::to_string(state.range(0) / 2);
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(1024);
    for (int k = 0; k < 10; ++k) VLIBCSzHashSetValue(&h, ("key" + std::to_string(k)).c_str(), "new value");
    for (auto _ : state) {
        if (1 != VLIBCFileSetSection(f.c_str(), sec.c_str(), nullptr, h, nullptr)) state.SkipWithError("set");
    }
    VLIBCSzHashFree(h);
}

void BM_SecCrudiniSet(benchmark::State &state) {
    if (0 != access("/usr/bin/crudini", X_OK)) {
        state.SkipWithError("crudini is not installed");
        for (auto _ : state) {
        }
        return;
    }
    const std::string f = SectionPath(state.range(0));
    const std::string sec = "sec" + std::to_string(state.range(0) / 2);
    int i = 0;
    for (auto _ : state) {
        if (0 != Spawn({"/usr/bin/crudini", "--set", f, sec, "key3", (i++ & 1) ? "one" : "two"})) {
            state.SkipWithError("crudini");
        }
    }
}

BENCHMARK(BM_KvFloor)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvFloorDirSync)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvGetKeyValue)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvSetKeyValue)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvSetKeys50)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvSed)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecFloor)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecFloorDirSync)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecGetSection)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecSetSection)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecCrudiniSet)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints the usual table, then every figure as a ratio to the floor of the
// same file.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for the benchmark.
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            const double t = (gCpuTime ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime()) * UnitScale(r.time_unit);
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times_[r.run_name.str()] = t;
                medians_.insert(r.run_name.str());
            } else if (r.run_type == Run::RT_Iteration && 0 == medians_.count(r.run_name.str())) {
                times_[r.run_name.str()] = t;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\n%s time, %s\n", gCpuTime ? "CPU" : "wall", gDir.c_str());
        printf("%-34s %11s %11s %7s %13s %7s\n", "benchmark", "time (us)", "floor (us)", "ratio",
               "+dirsync (us)", "ratio");
        for (const auto &[name, t] : times_) {
            size_t slash = name.find('/');
            std::string fam = name.substr(0, slash), arg = name.substr(slash);
            if (fam.find("Floor") != std::string::npos) continue;
            if (gCpuTime && (fam.find("Sed") != std::string::npos || fam.find("Crudini") != std::string::npos)) continue;
            const std::string base = fam.rfind("BM_Kv", 0) == 0 ? "BM_KvFloor" : "BM_SecFloor";
            auto plain = times_.find(base + arg);
            auto synced = times_.find(base + "DirSync" + arg);
            if (plain == times_.end() || synced == times_.end()) continue;
            printf("%-34s %11.1f %11.1f %7.2f %13.1f %7.2f\n", name.c_str(), t, plain->second, t / plain->second,
                   synced->second, t / synced->second);
        }
    }

private:
    static double UnitScale(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kNanosecond: return 1e-3;
            case benchmark::kMicrosecond: return 1.0;
            case benchmark::kMillisecond: return 1e3;
            case benchmark::kSecond: return 1e6;
        }
        return 1.0;
    }
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (0 == strncmp(argv[i], "--dir=", 6)) {
            gDir = argv[i] + 6;
        } else if (0 == strcmp(argv[i], "--cpu")) {
            gCpuTime = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char *pat : {"/kvbench-", "/secbench-"}) {
        for (int64_t n2 : {10, 100, 1000, 10000, 100000}) unlink((gDir + pat + std::to_string(n2) + ".conf").c_str());
    }
    return 0;
}
