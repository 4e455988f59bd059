// Key-value files against a plain reference of the line rules. The input is
// the file. Every key found in it (and a few fixed ones) is read back and
// compared with the reference, then one key is set and another removed, and
// every other key must read exactly as before.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_pick.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

namespace {

constexpr size_t kMaxKeys = 32;

bool blank(char c) { return ' ' == c || '\t' == c || '\r' == c || '\n' == c; }

std::string trim(std::string s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    s = s.substr(b, e - b);
    if (s.size() >= 2 && '"' == s.front() && '"' == s.back()) s = s.substr(1, s.size() - 2);
    return s;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = (nl == std::string::npos) ? text.size() : nl + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// The key of a non-comment line, or nullopt for a comment.
std::optional<std::string> key_of(const std::string &line) {
    if (!line.empty() && ('#' == line[0] || ';' == line[0])) return std::nullopt;
    size_t start = 0;
    if (!line.empty() && '=' == line[0]) start = line.find_first_not_of('=');
    if (start == std::string::npos) return std::string();
    size_t eq = line.find('=', start);
    return trim(line.substr(start, eq == std::string::npos ? std::string::npos : eq - start));
}

// The value of a key line, or nullopt when it has none.
std::optional<std::string> value_of(const std::string &line) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string v = line.substr(eq + 1);
    if (!v.empty() && '\n' == v.back()) v.pop_back();
    if (v.empty()) return std::nullopt;
    return trim(v);
}

// What VLIBCFileGetKeyValue must find: nullopt for "not found".
std::optional<std::string> reference(const std::string &text, const std::string &key, bool last) {
    std::optional<std::string> found;
    for (const std::string &l : lines(text)) {
        std::optional<std::string> k = key_of(l);
        if (!k || *k != key) continue;
        std::optional<std::string> v = value_of(l);
        if (!last) return v;
        if (v) found = v;
    }
    return found;
}

std::optional<std::string> library(const std::string &path, const std::string &key, bool last) {
    int need = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, last ? VLIBC_KV_LAST_WINS : 0);
    if (need < 0) abort();
    if (0 == need) return std::nullopt;
    std::string buf(static_cast<size_t>(need), '\x7f');
    if (need !=
        VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(), buf.size(), last ? VLIBC_KV_LAST_WINS : 0)) {
        abort();
    }
    if (buf.back() != '\0') abort();
    buf.pop_back();
    return buf;
}

std::string read_all(const std::string &path) {
    std::string s;
    FILE *fp = fopen(path.c_str(), "re");
    if (!fp) abort();
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, fp)) > 0)
        s.append(b, n);
    fclose(fp);
    return s;
}

const std::string &scratch() {
    static std::string dir = [] {
        // A memory file system when there is one: every case rewrites and
        // syncs files, which a disk makes a thousand times slower.
        char tmpl[64];
        snprintf(tmpl, sizeof tmpl, "%s/fuzz-kv.XXXXXX", 0 == access("/dev/shm", W_OK) ? "/dev/shm" : "/tmp");
        if (!mkdtemp(tmpl)) abort();
        return std::string(tmpl);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string path = scratch() + "/kv.conf";
    {
        FILE *fp = fopen(path.c_str(), "we");
        if (!fp) abort();
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
    }
    std::set<std::string> found;
    for (const std::string &l : lines(text)) {
        std::optional<std::string> k = key_of(l);
        if (k && k->find('\0') == std::string::npos) found.insert(*k);
    }
    std::set<std::string> keys = {"a", "key", ""};
    for (const std::string &k : fuzz_pick_spread(std::vector<std::string>(found.begin(), found.end()), kMaxKeys)) {
        keys.insert(k);
    }
    for (const std::string &k : keys) {
        for (bool last : {false, true}) {
            if (reference(text, k, last) != library(path, k, last)) abort();
        }
    }

    // Set one key and remove another; everything else reads as before.
    std::vector<std::string> ks(keys.begin(), keys.end());
    const std::string setKey = ks[size % ks.size()];
    const std::string rmKey = ks[(size / 3 + 1) % ks.size()];
    // A key that begins with a comment mark cannot be written as a key line
    // at the start of a line, whatever the writer does.
    if (setKey.find('\n') != std::string::npos || setKey.empty() || '#' == setKey[0] || ';' == setKey[0]) return 0;
    if (1 != VLIBCFileSetKeyValue(path.c_str(), setKey.c_str(), "new value", nullptr)) abort();
    std::string after = read_all(path);
    if (library(path, setKey, false) != std::optional<std::string>("new value")) abort();
    if (library(path, setKey, true) != std::optional<std::string>("new value")) abort();
    for (const std::string &k : keys) {
        if (k != setKey && reference(text, k, false) != library(path, k, false)) abort();
    }
    if (rmKey == setKey) return 0;
    int removed = VLIBCFileRemoveKey(path.c_str(), rmKey.c_str());
    if (removed < 0) abort();
    if (library(path, rmKey, true).has_value()) abort();
    if (0 == removed && read_all(path) != after) abort();
    for (const std::string &k : keys) {
        if (k != rmKey && reference(after, k, false) != library(path, k, false)) abort();
    }
    return 0;
}
