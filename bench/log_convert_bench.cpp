// UpdateLogConvert on ring files of 1, 16 and 64 MiB of mixed events, beside
// the floor measured in the same run: reading the same ring file and writing
// (and syncing) a text file of the same size as the step's output. Both work
// in the same private root (tmpfs), with the shipped event catalogue. Prints
// the throughput of each and the step's share of the floor's speed, and the
// number of times the catalogue was opened in one run (the events fall into
// six sections: one read per section is the goal).
// Needs root (private mount namespace); without it nothing is measured.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../tests/unit/migration/log_ring_fixture.h"
#include "../tests/unit/migration/step_root.h"
#include "updt_config.h"

namespace {

namespace fx = log_ring_fixture;

std::string gCatalogue;
std::map<int, std::string> gRings;         // size in MiB -> ring file bytes
std::map<int, size_t> gOutputSize;         // size in MiB -> text file size
std::map<std::string, double> gSeconds;    // benchmark name -> seconds per iteration
std::map<std::string, double> gCpuSeconds; // the same in CPU time of the process
std::map<int, size_t> gSectionReads;       // size in MiB -> catalogue sections read in one run

const std::string &Ring(int mb)
{
    std::string &r = gRings[mb];
    if (r.empty()) r = fx::Plain(fx::Mixed(static_cast<size_t>(mb) << 20, static_cast<uint32_t>(mb)));
    return r;
}

void Install(int mb)
{
    step_root::Reset();
    step_root::Write("/usr/vexo/vexosdk/texts/enu/events", gCatalogue);
    step_root::Write("/var/log/vexosys.log", Ring(mb));
}

void BM_UpdateLogConvert(benchmark::State &state)
{
    const int mb = static_cast<int>(state.range(0));
    int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    size_t opens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Install(mb);
        // Every read of the catalogue opens it once: count the opens (closes are
        // watched too, or the kernel folds repeated opens into one event).
        int wd = inotify_add_watch(ino, "/usr/vexo/vexosdk/texts/enu/events", IN_OPEN | IN_CLOSE_NOWRITE);
        state.ResumeTiming();
        if (0 != UpdateLogConvert()) state.SkipWithError("step failed");
        state.PauseTiming();
        opens = 0;
        alignas(struct inotify_event) char ev[4096];
        for (ssize_t n; (n = read(ino, ev, sizeof ev)) > 0;) {
            for (char *p = ev; p < ev + n; p += sizeof(struct inotify_event) + reinterpret_cast<struct inotify_event *>(p)->len) {
                opens += (reinterpret_cast<struct inotify_event *>(p)->mask & IN_OPEN) ? 1 : 0;
            }
        }
        inotify_rm_watch(ino, wd);
        state.ResumeTiming();
    }
    close(ino);
    struct stat st;
    if (0 == stat("/var/log/vexolog/vexosys.log", &st)) gOutputSize[mb] = static_cast<size_t>(st.st_size);
    gSectionReads[mb] = opens;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Ring(mb).size()));
}

// Read the ring, write and sync a file of the step's output size.
void BM_Floor(benchmark::State &state)
{
    const int mb = static_cast<int>(state.range(0));
    std::vector<char> buf(128 * 1024, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        Install(mb);
        unlink("/var/log/floor.txt");
        const size_t outSize = gOutputSize[mb];
        state.ResumeTiming();
        int in = open("/var/log/vexosys.log", O_RDONLY | O_CLOEXEC);
        while (read(in, buf.data(), buf.size()) > 0) {
        }
        close(in);
        int out = open("/var/log/floor.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (size_t left = outSize; left > 0;) {
            size_t n = left < buf.size() ? left : buf.size();
            if (write(out, buf.data(), n) != static_cast<ssize_t>(n)) break;
            left -= n;
        }
        fsync(out);
        close(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Ring(mb).size()));
}

// The step first, so the floor knows the output size.
BENCHMARK(BM_UpdateLogConvert)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Floor)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            // Milliseconds per iteration; CPU time too, since the machine may be
            // shared and wall time then measures the neighbours.
            std::string name = r.benchmark_name();
            name = name.substr(0, name.find("/min_time"));
            gSeconds[name] = r.GetAdjustedRealTime() / 1e3;
            gCpuSeconds[name] = r.GetAdjustedCPUTime() / 1e3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    std::string src = __FILE__;
    std::string cat = src.substr(0, src.rfind('/')) + "/../migration/data/texts/enu/events";
    gCatalogue = step_root::Read(cat);
    if (gCatalogue.empty() || !step_root::Enter()) {
        fprintf(stderr, "log_convert_bench: needs root (private root) and %s\n", cat.c_str());
        return 0;
    }
    setenv("TZ", "UTC0", 1);
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nratio = step speed / floor speed (goal: at least 0.5)\n");
    printf("%-8s %10s %10s | %10s %10s %6s | %10s %10s %6s | %s\n", "ring", "ring B", "text B", "step MB/s",
           "floor MB/s", "ratio", "step cpu", "floor cpu", "ratio", "catalogue reads");
    for (int mb : {1, 16, 64}) {
        std::string s = "BM_UpdateLogConvert/" + std::to_string(mb), f = "BM_Floor/" + std::to_string(mb);
        double step = gSeconds[s], floor = gSeconds[f], stepCpu = gCpuSeconds[s], floorCpu = gCpuSeconds[f];
        if (step <= 0 || floor <= 0 || stepCpu <= 0 || floorCpu <= 0) continue;
        double mbytes = static_cast<double>(Ring(mb).size()) / 1e6;
        printf("%-8s %10zu %10zu | %10.1f %10.1f %6.2f | %10.1f %10.1f %6.2f | %zu\n", (std::to_string(mb) + " MiB").c_str(),
               Ring(mb).size(), gOutputSize[mb], mbytes / step, mbytes / floor, floor / step, mbytes / stepCpu,
               mbytes / floorCpu, floorCpu / stepCpu, gSectionReads[mb]);
    }
    return 0;
}
