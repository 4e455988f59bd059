// The scheduled-task library against its floor, with 10 to 10000 stored
// tasks.
//
// Sync rewrites /etc/crontab from the store; its floor is the least any
// sync must do: read the store file once and write a crontab of the same
// size through a temporary file with fsync and rename. Create adds one task
// to a store of that size (find the next id, write both store copies, sync);
// Load reads one task by id; Lock takes and releases the writers' lock.
// Every figure is printed again as a ratio to the floor of the same store
// size.
//
// The library writes fixed system paths, so the program runs in a private
// mount namespace chrooted into a small root on a tmpfs (needs root); the
// machine's own /etc, /tmp and /usr are never touched.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../sched/sched_lock.h"
#include "vexo_schedule.h"
#include "vexosched.h"
#include "vlibc_base64.h"

namespace {

bool MkDirs(const std::string &path) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        if (0 != mkdir(path.substr(0, pos).c_str(), 0755) && EEXIST != errno) return false;
    }
    return true;
}

bool EnterRoot() {
    if (0 != geteuid() || 0 != unshare(CLONE_NEWNS)) return false;
    if (0 != mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) return false;
    if (0 != mount("tmpfs", "/tmp", "tmpfs", 0, "size=512m,mode=0755")) return false;
    const std::string r = "/tmp/root";
    if (!MkDirs(r) || 0 != mount(r.c_str(), r.c_str(), nullptr, MS_BIND, nullptr)) return false;
    for (const char *d : {"/etc", "/tmp", "/var/run", "/usr/vexo/etc", "/dev"}) {
        if (!MkDirs(r + d)) return false;
    }
    chmod((r + "/tmp").c_str(), 01777);
    int fd = open((r + "/dev/null").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    if (0 != mount("/dev/null", (r + "/dev/null").c_str(), nullptr, MS_BIND, nullptr)) return false;
    return 0 == chroot(r.c_str()) && 0 == chdir("/");
}

void WriteFile(const char *path, const std::string &s) {
    FILE *fp = fopen(path, "we");
    if (!fp || s.size() != fwrite(s.data(), 1, s.size(), fp) || 0 != fclose(fp)) abort();
}

std::string ReadFile(const char *path) {
    std::string s;
    FILE *fp = fopen(path, "re");
    if (!fp) return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        s.append(buf, n);
    fclose(fp);
    return s;
}

const char kCrontab[] =
    "SHELL=/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n0 3 * * * root /usr/vexo/bin/autoupdate.php\n";

// A store of n enabled tasks of every type, as the library writes them.
const std::string &Store(int64_t n) {
    static std::map<int64_t, std::string> stores;
    auto it = stores.find(n);
    if (it != stores.end()) return it->second;
    static const char *const kTypes[] = {"daily", "weekly", "monthly", "yearly", "daily"};
    std::string s;
    char cmd[128];
    for (int64_t id = 1; id <= n; ++id) {
        snprintf(cmd, sizeof cmd, "/usr/vexo/bin/backup --task %lld --target /volume1/backup",
                 static_cast<long long>(id));
        char b64[256];
        VLIBCBase64Encode(cmd, strlen(cmd), b64, sizeof b64);
        char sec[2048];
        snprintf(sec, sizeof sec,
                 "[%lld]\nid=%lld\nbackend=-2\ncan edit owner=1\ncan edit name=1\nlistable=1\ncan run from ui=1\n"
                 "can delete from ui=1\ncan edit from ui=1\ncan run app same time=1\ncan run task same time=0\n"
                 "simple edit form=0\nowner=0\nstart year=2012\nstart month=%lld\nstart day=%lld\nrun hour=%lld\n"
                 "run min=%lld\nrepeat hour=%d\nlast work hour=22\nname=Backup task %lld\nedit form=\n"
                 "edit dialog=VEXO.XUI.TaskScheduler.EditDialog\napp=VEXO.Backup\napp name=#backup#\napp args=\n"
                 "action=run\nweek=0101010\ncmd=%s\nnext trigger time=\nstate=enabled\ntype=%s\n",
                 static_cast<long long>(id), static_cast<long long>(id), static_cast<long long>(1 + id % 12),
                 static_cast<long long>(1 + id % 28), static_cast<long long>(id % 24), static_cast<long long>(id % 60),
                 0 == id % 7 ? 4 : 0, static_cast<long long>(id), b64, kTypes[id % 5]);
        s += sec;
    }
    return stores[n] = s;
}

void Prepare(int64_t n) {
    WriteFile(VEXO_SCHED_STORE_PATH, Store(n));
    WriteFile(VEXO_SCHED_LIVE_PATH, Store(n));
    WriteFile(VEXO_CRONTAB_PATH, kCrontab);
}

void BM_Sync(benchmark::State &state) {
    Prepare(state.range(0));
    const VEXO_SCHED_BACKEND *b = sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE);
    for (auto _ : state) {
        if (0 != b->pfnSync()) state.SkipWithError("sync failed");
    }
    state.counters["crontab_bytes"] = static_cast<double>(ReadFile(VEXO_CRONTAB_PATH).size());
}

// Read the store file once; write a crontab of the sync's size through a
// synced temporary file renamed into place, and sync the directory.
void BM_SyncFloor(benchmark::State &state) {
    Prepare(state.range(0));
    sched_backend_find(VEXO_SCHED_BACKEND_VEXOSCHEDULE)->pfnSync();
    const std::string out = ReadFile(VEXO_CRONTAB_PATH);
    for (auto _ : state) {
        // One read into one buffer of the file's size.
        int in = open(VEXO_SCHED_LIVE_PATH, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (in < 0 || 0 != fstat(in, &st)) abort();
        char *buf = static_cast<char *>(malloc(static_cast<size_t>(st.st_size) + 1));
        for (off_t got = 0; got < st.st_size;) {
            ssize_t r = read(in, buf + got, static_cast<size_t>(st.st_size - got));
            if (r <= 0) abort();
            got += r;
        }
        close(in);
        benchmark::DoNotOptimize(buf);
        free(buf);
        int fd = open("/etc/crontab.floor", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || static_cast<ssize_t>(out.size()) != write(fd, out.data(), out.size()) || 0 != fsync(fd)) abort();
        close(fd);
        if (0 != rename("/etc/crontab.floor", "/etc/crontab.floor2")) abort();
        int dfd = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fsync(dfd);
        close(dfd);
    }
}

void BM_Create(benchmark::State &state) {
    const int64_t n = state.range(0);
    VEXO_SCHED_TASK *t = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
    for (auto _ : state) {
        state.PauseTiming();
        Prepare(n);
        memset(t, 0, sizeof *t);
        t->backend = VEXO_SCHED_BACKEND_VEXOSCHEDULE;
        t->id = -1;
        t->state = VEXO_SCHED_STATE_ENABLED;
        t->type = VEXO_SCHED_TYPE_DAILY;
        snprintf(t->szWeek, sizeof t->szWeek, "1111111");
        snprintf(t->szCmd, sizeof t->szCmd, "/bin/true");
        state.ResumeTiming();
        if (0 != sched_task_create(t)) state.SkipWithError("create failed");
    }
    free(t);
}

void BM_Load(benchmark::State &state) {
    const int64_t n = state.range(0);
    Prepare(n);
    VEXO_SCHED_TASK *t = static_cast<VEXO_SCHED_TASK *>(calloc(1, sizeof(VEXO_SCHED_TASK)));
    const int32_t id = static_cast<int32_t>(n / 2 + 1);
    for (auto _ : state) {
        if (0 != sched_task_load(id, t)) state.SkipWithError("load failed");
    }
    free(t);
}

// The writers' lock alone, taken and released: every sync, create, edit
// and remove pays it once.
void BM_Lock(benchmark::State &state) {
    for (auto _ : state) {
        if (0 != sched_lock() || 0 != sched_unlock()) state.SkipWithError("lock failed");
    }
}

BENCHMARK(BM_SyncFloor)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sync)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Create)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lock)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\n%-22s %12s %12s %8s %14s\n", "benchmark", "time (us)", "floor (us)", "ratio", "us per task");
        for (const char *fam : {"BM_Sync", "BM_Create", "BM_Load"}) {
            for (int n : {10, 100, 1000, 10000}) {
                std::string arg = "/" + std::to_string(n);
                auto t = times_.find(fam + arg);
                auto f = times_.find("BM_SyncFloor" + arg);
                if (t == times_.end() || f == times_.end() || f->second <= 0) continue;
                printf("%-22s %12.1f %12.1f %8.2f %14.3f\n", (fam + arg).c_str(), t->second, f->second,
                       t->second / f->second, t->second / n);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    if (!EnterRoot()) {
        fprintf(stderr, "sched_bench needs root (a private mount namespace and chroot)\n");
        return 0;
    }
    setenv("TZ", "UTC", 1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
