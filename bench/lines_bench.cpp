// Line edits and child processes against their floors.
//
// A line edit rewrites the whole file, so its floor is the bare safe
// rewrite: read the file, write the same bytes to a temporary file, fsync
// it, rename it and sync the directory. The direct append's floor is one
// append and fsync. `sed -i` (which does not sync) does the same line change
// as an outside reference. The runners' floor is posix_spawn of /bin/true
// plus waitpid. Every figure is printed again as a ratio to its floor.
//
// Usage: lines_bench [--dir=DIR] [google benchmark flags]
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
#include <string>
#include <vector>

#include "vlibc_exec.h"
#include "vlibc_lines.h"

extern char **environ;

namespace {

std::string gDir = "/tmp";

std::string Content(int64_t lines) {
    std::string s;
    for (int64_t i = 0; i < lines; ++i) s += "host" + std::to_string(i) + " 192.168.1." + std::to_string(i % 250) + "\n";
    return s;
}

std::string MakeFile(const char *tag, int64_t lines) {
    std::string p = gDir + "/linesbench-" + tag + "-" + std::to_string(lines);
    FILE *fp = fopen(p.c_str(), "we");
    if (!fp) abort();
    std::string s = Content(lines);
    fwrite(s.data(), 1, s.size(), fp);
    fclose(fp);
    return p;
}

void SyncDir(const std::string &path) {
    int fd = open(path.substr(0, path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

void FloorRewrite(const std::string &path) {
    FILE *in = fopen(path.c_str(), "re");
    if (!in) abort();
    std::vector<char> buf;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) buf.insert(buf.end(), chunk, chunk + n);
    fclose(in);
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) abort();
    FILE *out = fdopen(fd, "w");
    fwrite(buf.data(), 1, buf.size(), out);
    fflush(out);
    fsync(fd);
    fclose(out);
    rename(tmp.c_str(), path.c_str());
    SyncDir(path);
}

int Spawn(const std::vector<const char *> &argv) {
    pid_t pid;
    if (0 != posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv.data()), environ)) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void BM_LineFloor(benchmark::State &state) {
    std::string f = MakeFile("floor", state.range(0));
    for (auto _ : state) FloorRewrite(f);
}

void BM_SetLine(benchmark::State &state) {
    std::string f = MakeFile("set", state.range(0));
    std::string pattern = "host" + std::to_string(state.range(0) / 2) + " ";
    bool flip = false;
    for (auto _ : state) {
        // Alternate between two values so every call really changes the line.
        std::string line = pattern + (flip ? "10.0.0.1" : "10.0.0.2");
        flip = !flip;
        if (1 != VLIBCFileSetLine(f.c_str(), pattern.c_str(), line.c_str(), 0x2)) state.SkipWithError("SetLine");
    }
}

void BM_AddLineDelete(benchmark::State &state) {
    // An insertion and the deletion that undoes it: two rewrites per round.
    std::string f = MakeFile("add", state.range(0));
    std::string anchor = "host" + std::to_string(state.range(0) / 2) + " ";
    for (auto _ : state) {
        if (1 != VLIBCFileAddLine(f.c_str(), anchor.c_str(), "inserted line", 0x2)) state.SkipWithError("AddLine");
        if (1 != VLIBCFileSetLine(f.c_str(), "inserted line", nullptr, 0x2)) state.SkipWithError("SetLine");
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_SedInPlace(benchmark::State &state) {
    std::string f = MakeFile("sed", state.range(0));
    std::string expr = "s/^host" + std::to_string(state.range(0) / 2) + " .*/host" + std::to_string(state.range(0) / 2) +
                       " 10.0.0.1/";
    for (auto _ : state) Spawn({"/bin/sed", "-i", expr.c_str(), f.c_str(), nullptr});
}

void BM_AppendFloor(benchmark::State &state) {
    std::string f = MakeFile("appendfloor", 100);
    for (auto _ : state) {
        int fd = open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ssize_t w = write(fd, "appended line\n", 14);
        (void)w;
        fsync(fd);
        close(fd);
    }
}

void BM_AddLineAppend(benchmark::State &state) {
    std::string f = MakeFile("append", 100);
    for (auto _ : state) {
        if (1 != VLIBCFileAddLine(f.c_str(), nullptr, "appended line", 0x200)) state.SkipWithError("AddLine");
    }
}

void BM_ExecFloor(benchmark::State &state) {
    for (auto _ : state) Spawn({"/bin/true", nullptr});
}

void BM_Exec(benchmark::State &state) {
    for (auto _ : state) VLIBCExec("/bin/true");
}

void BM_TimedExec(benchmark::State &state) {
    for (auto _ : state) VLIBCTimedExecWithEnv(5, "/bin/true", nullptr);
}

BENCHMARK(BM_LineFloor)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetLine)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddLineDelete)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SedInPlace)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddLineAppend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Exec)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimedExec)->Unit(benchmark::kMicrosecond);

// The floor each benchmark family is compared with.
const std::map<std::string, std::string> kFloorOf = {
    {"BM_SetLine", "BM_LineFloor"},     {"BM_AddLineDelete", "BM_LineFloor"},
    {"BM_SedInPlace", "BM_LineFloor"},  {"BM_AddLineAppend", "BM_AppendFloor"},
    {"BM_Exec", "BM_ExecFloor"},        {"BM_TimedExec", "BM_ExecFloor"},
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            // Per-operation time: AddLineDelete does two edits per round.
            double t = r.GetAdjustedRealTime();
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && r.iterations > 0) t /= 2;
            times_[r.benchmark_name()] = t;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\n%-28s %12s %12s %8s\n", "benchmark (per edit/run)", "time (us)", "floor (us)", "ratio");
        for (const auto &[name, t] : times_) {
            std::string fam = name.substr(0, name.find('/'));
            auto fl = kFloorOf.find(fam);
            if (fl == kFloorOf.end()) continue;
            std::string arg = name.find('/') == std::string::npos ? "" : name.substr(name.find('/'));
            auto floor = times_.find(fl->second + arg);
            if (floor == times_.end()) floor = times_.find(fl->second);
            if (floor == times_.end() || floor->second <= 0) continue;
            printf("%-28s %12.1f %12.1f %8.2f\n", name.c_str(), t, floor->second, t / floor->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (0 == strncmp(argv[i], "--dir=", 6)) {
            gDir = argv[i] + 6;
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char *tag : {"floor", "set", "add", "sed", "appendfloor", "append"}) {
        for (int lines : {100, 10000, 100000}) {
            unlink((gDir + "/linesbench-" + tag + "-" + std::to_string(lines)).c_str());
        }
    }
    return 0;
}
