// The mount-table queries over any table. Input: a stretch byte, a repeat
// byte, the queried path (up to the first NUL), then the table. Every '@'
// of the table stands for stretch x 64 'x' characters and the table is
// repeated (repeat % 64) + 1 times, so small saved inputs reach lines far
// longer than any fixed buffer and tables of many entries. Against a plain
// model (lines split at '\n' and read up to a NUL, blank and '#' lines
// skipped, four blank-separated fields, the four octal escapes and "\\"
// decoded): the count and first device of the exact path, and the mount
// points under the path as a prefix, all or read-write only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../storage/mount_table.h"
#include "vlibc_strlist.h"

namespace {

constexpr size_t kMaxTable = 2u << 20;

struct ENTRY {
    std::string dev, dir, type, opts;
};

std::string decode(const std::string &s) {
    static const struct {
        const char *esc;
        char c;
    } kEscapes[] = {{"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}, {"\\\\", '\\'}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto &e : kEscapes) {
            size_t n = strlen(e.esc);
            if (s.compare(i, n, e.esc) == 0) {
                out += e.c;
                i += n;
                done = true;
                break;
            }
        }
        if (!done) out += s[i++];
    }
    return out;
}

std::vector<ENTRY> model(const std::string &table) {
    std::vector<ENTRY> ents;
    size_t start = 0;
    while (start < table.size()) {
        size_t nl = table.find('\n', start);
        size_t end = nl == std::string::npos ? table.size() : nl;
        std::string line = table.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('\0'));
        std::vector<std::string> words;
        std::string word;
        for (char c : line) {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty()) words.push_back(word);
        if (words.empty() || words[0][0] == '#') continue;
        words.resize(4);
        ents.push_back({decode(words[0]), decode(words[1]), decode(words[2]), decode(words[3])});
    }
    return ents;
}

bool read_write(const std::string &opts) {
    size_t start = 0;
    for (;;) {
        size_t comma = opts.find(',', start);
        if (opts.substr(start, comma == std::string::npos ? std::string::npos : comma - start) == "rw") return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

FILE *open_table(const std::string &table) {
    // fmemopen refuses an empty buffer; one byte that is no entry stands in.
    static std::string gEmpty = "\n";
    const std::string &t = table.empty() ? gEmpty : table;
    FILE *fp = fmemopen(const_cast<char *>(t.data()), t.size(), "r");
    if (fp == nullptr) abort();
    return fp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t stretch = data[0] * 64u, repeat = data[1] % 64u + 1;
    std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    size_t nul = rest.find('\0');
    if (nul == std::string::npos) return 0;
    std::string path = rest.substr(0, nul), one;
    // A few MB of table already hold lines far past every buffer and many
    // thousands of entries; larger ones only slow the run down.
    const size_t stretches =
        static_cast<size_t>(std::count(rest.begin() + static_cast<std::ptrdiff_t>(nul) + 1, rest.end(), '@'));
    if ((rest.size() - nul + stretches * stretch) * repeat > kMaxTable) return 0;
    for (char c : rest.substr(nul + 1)) {
        if (c == '@') {
            one.append(stretch, 'x');
        } else {
            one += c;
        }
    }
    std::string table;
    for (size_t i = 0; i < repeat; ++i)
        table += one;
    std::vector<ENTRY> ents = model(table);

    // Exact path: count and first device.
    int count = 0;
    std::string firstDev;
    for (const ENTRY &e : ents) {
        if (e.dir == path) {
            if (count++ == 0) firstDev = e.dev;
        }
    }
    char dev[64];
    memset(dev, '#', sizeof(dev));
    FILE *fp = open_table(table);
    int got = VEXOFSInfoGetIn(fp, path.c_str(), dev, sizeof(dev));
    fclose(fp);
    if (count > 0 && firstDev.size() >= sizeof(dev)) {
        if (got != -1 || dev[0] != '\0') abort();
    } else {
        if (got != count) abort();
        if (count > 0 && firstDev != dev) abort();
    }

    // Prefix: every mount point under it, then the read-write ones only.
    for (int rw = 0; rw < 2; ++rw) {
        std::vector<std::string> want;
        for (const ENTRY &e : ents) {
            if (e.dir.compare(0, path.size(), path) == 0 && (rw == 0 || read_write(e.opts))) want.push_back(e.dir);
        }
        VLIBC_SZLIST *list = VLIBCSzListAlloc(0);
        if (list == nullptr) abort();
        fp = open_table(table);
        int n = VEXOFSPathEnumIn(fp, path.c_str(), rw, &list);
        fclose(fp);
        if (n != static_cast<int>(want.size()) || list->nItem != n) abort();
        for (int i = 0; i < n; ++i) {
            if (want[i] != VLIBCSzListGet(list, i)) abort();
        }
        VLIBCSzListFree(list);
    }
    return 0;
}
