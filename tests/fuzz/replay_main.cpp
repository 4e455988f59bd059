// Replays saved fuzz inputs (files, or every file of the given directories)
// through a fuzz target when it is built without libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Each replayed file's bytes go to this target once, in a single call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Reads the whole file in 4096-byte chunks and hands it to the target in one call. It returns
// false only when the file cannot be opened, so an empty file still counts as replayed, with a
// size of 0.
bool replay_file(const std::string &path) {
    FILE *fp = fopen(path.c_str(), "rbe");
    if (nullptr == fp) return false;
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(fp);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        // A missing argument stops the run with status 1, and no later argument is replayed.
        if (0 != stat(argv[i], &st)) {
            fprintf(stderr, "%s: missing\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            count += replay_file(argv[i]) ? 1 : 0;
            continue;
        }
        DIR *d = opendir(argv[i]);
        if (nullptr == d) return 1;
        while (struct dirent *e = readdir(d)) {
            std::string path = std::string(argv[i]) + "/" + e->d_name;
            // stat follows links, and only regular files pass, so ".", ".." and subdirectories are
            // skipped and nothing is descended into.
            if (0 == stat(path.c_str(), &st) && S_ISREG(st.st_mode)) count += replay_file(path) ? 1 : 0;
        }
        closedir(d);
    }
    printf("%d inputs replayed\n", count);
    // Exits 1 when nothing was replayed, including when no arguments are given.
    return count > 0 ? 0 : 1;
}
