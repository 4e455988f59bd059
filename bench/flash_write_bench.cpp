// Writing and reading back a 4 MiB kernel image on a simulated flash
// partition: UPDTCopyFile + UPDTVerifyFile against "dd" then "cmp" of the
// same image on the same device, in the same run. The erase before each
// round is not timed (both need it).
//
// Runs in a mount namespace of its own with a private /tmp, so the progress
// records the copy writes never reach the machine's /tmp. Needs root, FUSE
// and the flash simulator of the same build directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <algorithm>
#include <chrono>

#include <benchmark/benchmark.h>

#include "updt_patch.h"
#include "vexo_mtd.h"

namespace {

// Length of the image that is written, compared and counted as bytes processed. It is 0x400000,
// the same length setup gives the zImage partition, so one image fills that partition exactly.
const int64_t kImageSize = 4 * 1024 * 1024;
const char kDir[] = "/tmp/flashbench";
// Image path, device file and chip mount point. They stay empty until setup succeeds, and erase,
// both benchmarks and interleaved all depend on them.
std::string gImage, gDevice, gMount;

// Forks and runs args[0] by absolute path, since execv does not search PATH. Returns the child's
// exit status, 127 if the exec itself failed, or -1 if the child ended by a signal.
int run(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const auto &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit keeps the child from running the parent's atexit handlers or flushing its
        // inherited stdio buffers a second time.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool erase() {
    // Short-circuits: the erase is tried only if the unlock returned 0, and a nonzero result from
    // either gives false.
    return VEXOMTDUnlock(gDevice.c_str()) == 0 && VEXOMTDErasePartition(gDevice.c_str()) == 0;
}

void BM_UpdtCopyVerify(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!erase()) {
            state.SkipWithError("erase failed");
            break;
        }
        state.ResumeTiming();
        if (UPDTCopyFile(gImage.c_str(), gDevice.c_str(), kImageSize, UPDT_COPY_CHUNK) != 0 ||
            UPDTVerifyFile(gImage.c_str(), gDevice.c_str(), kImageSize, UPDT_VERIFY_CHUNK) != 0) {
            state.SkipWithError("copy or verify failed");
            break;
        }
    }
    // Counts the image twice per round because each round writes it and then reads it back, so 10
    // iterations report 10 * 4 MiB * 2 = 80 MiB.
    state.SetBytesProcessed(state.iterations() * kImageSize * 2);
}

void BM_DdThenCmp(benchmark::State &state) {
    const std::string n = std::to_string(kImageSize);
    for (auto _ : state) {
        state.PauseTiming();
        if (!erase()) {
            state.SkipWithError("erase failed");
            break;
        }
        state.ResumeTiming();
        // dd writes 16384-byte blocks, which is 256 blocks for 4 MiB. cmp -n limits the comparison
        // to the image length.
        if (run({"/bin/dd", "if=" + gImage, "of=" + gDevice, "bs=16384", "status=none"}) != 0 ||
            run({"/usr/bin/cmp", "-n", n, gImage, gDevice}) != 0) {
            state.SkipWithError("dd or cmp failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kImageSize * 2);
}

// Both benchmarks are fixed at 10 rounds, so they do the same number of erase, write and read-back
// cycles.
BENCHMARK(BM_UpdtCopyVerify)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DdThenCmp)->Unit(benchmark::kMillisecond)->Iterations(10);

// Console output plus the mean time per iteration of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the run name cut at its first '/'. For example, "BM_UpdtCopyVerify/iterations:10"
    // becomes "BM_UpdtCopyVerify", which is the key main looks up.
    std::map<std::string, double> perIter;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs) {
            // Errored or empty runs are left out, so main reads 0 for them and skips the ratio
            // line.
            if (r.iterations > 0 && !r.error_occurred) {
                std::string name = r.benchmark_name();
                // Accumulated real time divided by iterations gives seconds per round. main
                // multiplies this by 1000 to print milliseconds.
                perIter[name.substr(0, name.find('/'))] = r.real_accumulated_time / (double)r.iterations;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Drops two path components from the executable's path. For example, /b/bench/flash_write_bench
// becomes /b/bench, then /b, then /b/tools/flashsim/vexo-flashsim. Returns "" if readlink fails,
// and the access check in setup then fails.
std::string sibling_tool(const char *rel) {
    char self[4096];
    // readlink does not add a terminator, so one byte is held back for the '\0'.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        return "";
    }
    self[n] = '\0';
    std::string s(self);
    s = s.substr(0, s.rfind('/'));  // <build>/bench
    s = s.substr(0, s.rfind('/'));  // <build>
    return s + "/tools/" + rel;
}

bool setup() {
    if (geteuid() != 0) {
        fprintf(stderr, "flash benchmark: needs root (private mounts, FUSE)\n");
        return false;
    }
    std::string sim = sibling_tool("flashsim/vexo-flashsim");
    if (access(sim.c_str(), X_OK) != 0) {
        fprintf(stderr, "flash benchmark: %s is not built\n", sim.c_str());
        return false;
    }
    // The order matters. Making / recursively private inside the new namespace keeps the tmpfs
    // mounted next from propagating to the host's /tmp.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "size=64m") != 0) {
        fprintf(stderr, "flash benchmark: private /tmp: %s\n", strerror(errno));
        return false;
    }
    mkdir(kDir, 0755);
    gImage = std::string(kDir) + "/zImage";
    gMount = std::string(kDir) + "/mnt";
    mkdir(gMount.c_str(), 0755);
    FILE *fp = fopen(gImage.c_str(), "we");
    if (fp == nullptr) {
        return false;
    }
    // The seed is fixed, so every run writes the same pseudo-random 4 MiB, taking bits 16 to 23 of
    // each generator state.
    uint32_t x = 12345;
    for (int64_t i = 0; i < kImageSize; ++i) {
        x = x * 1103515245u + 12345u;
        fputc((int)(x >> 16) & 0xFF, fp);
    }
    fclose(fp);
    std::string chip = std::string(kDir) + "/chip.img";
    // The chip has 0x10000-byte erase blocks, a zImage partition at offset 0 whose length equals
    // kImageSize, and a second partition placed right after it.
    if (run({sim, "mkchip", chip, "--erase-size", "0x10000", "--part", "zImage:0:0x400000", "--part",
             "FIS Directory:0x400000:0x10000"}) != 0 ||
        run({sim, "mount", chip, gMount}) != 0) {
        fprintf(stderr, "flash benchmark: cannot make or mount the chip\n");
        return false;
    }
    gDevice = gMount + "/mtd0";
    return true;
}

// The machine is shared, so the two ways also run interleaved, pair by
// pair, and the medians are compared: load that comes and goes then hits
// both alike.
bool interleaved(int pairs, double *pUpdt, double *pDdCmp) {
    std::vector<double> a, b;
    const std::string n = std::to_string(kImageSize);
    for (int i = 0; i < pairs; ++i) {
        // Each erase falls outside both timed windows, t0 to t1 and t2 to t3.
        if (!erase()) {
            return false;
        }
        auto t0 = std::chrono::steady_clock::now();
        if (UPDTCopyFile(gImage.c_str(), gDevice.c_str(), kImageSize, UPDT_COPY_CHUNK) != 0 ||
            UPDTVerifyFile(gImage.c_str(), gDevice.c_str(), kImageSize, UPDT_VERIFY_CHUNK) != 0) {
            return false;
        }
        auto t1 = std::chrono::steady_clock::now();
        if (!erase()) {
            return false;
        }
        auto t2 = std::chrono::steady_clock::now();
        if (run({"/bin/dd", "if=" + gImage, "of=" + gDevice, "bs=16384", "status=none"}) != 0 ||
            run({"/usr/bin/cmp", "-n", n, gImage, gDevice}) != 0) {
            return false;
        }
        auto t3 = std::chrono::steady_clock::now();
        a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        b.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    // After sorting, index size/2 is the median. With 21 pairs that is element 10, the 11th
    // smallest. pairs must be at least 1 so the vectors are not empty.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    *pUpdt = a[a.size() / 2];
    *pDdCmp = b[b.size() / 2];
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!setup()) {
        return 0;  // a benchmark never fails a build; it says why it did not run
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double mUpdt = 0, mDdCmp = 0;
    // This runs after the library benchmarks on the same mounted chip, so the unmount has to come
    // afterwards.
    bool haveMedians = interleaved(21, &mUpdt, &mDdCmp);
    umount2(gMount.c_str(), 0);
    // Guards the division, and prints nothing if any pair failed.
    if (haveMedians && mDdCmp > 0) {
        printf("4 MiB write+verify, 21 interleaved pairs, medians: UPDTCopyFile+UPDTVerifyFile %.1f ms, "
               "dd+cmp %.1f ms, ratio %.2f (goal <= 1.0)\n",
               mUpdt, mDdCmp, mUpdt / mDdCmp);
    }
    // operator[] yields 0 for a benchmark that errored or was excluded by a filter, so the check
    // below skips the ratio line. The stored values are seconds, printed times 1000 as
    // milliseconds.
    double updt = reporter.perIter["BM_UpdtCopyVerify"], ddcmp = reporter.perIter["BM_DdThenCmp"];
    if (updt > 0 && ddcmp > 0) {
        printf("4 MiB write+verify: UPDTCopyFile+UPDTVerifyFile %.1f ms, dd+cmp %.1f ms, ratio %.2f (goal <= 1.0)\n",
               updt * 1000.0, ddcmp * 1000.0, updt / ddcmp);
    }
    benchmark::Shutdown();
    return 0;
}
