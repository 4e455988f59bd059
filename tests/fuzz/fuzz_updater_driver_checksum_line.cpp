// Replacing one line of the installed checksum list. The input is split at
// the first two NUL bytes into the package list, the installed list and the
// pattern. Against a plain model: the call succeeds exactly when some
// package line contains the pattern (an empty pattern is in every line);
// then the installed list is its lines without the pattern, followed by the
// first package line with it (newline-terminated); on failure the installed
// list is unchanged.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "updt_patch.h"

namespace {

std::string gDir;

void put(const std::string &path, const std::string &s) {
    FILE *fp = fopen(path.c_str(), "wbe");
    if (fp == nullptr || (!s.empty() && fwrite(s.data(), 1, s.size(), fp) != s.size()) || fclose(fp) != 0) {
        abort();
    }
}

std::string get(const std::string &path) {
    std::string s;
    FILE *fp = fopen(path.c_str(), "rbe");
    if (fp == nullptr) {
        abort();
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
        s.append(buf, n);
    }
    fclose(fp);
    return s;
}

// Lines as getline gives them (each with its '\n' but the last maybe not).
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        size_t end = nl == std::string::npos ? s.size() : nl + 1;
        out.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// strstr semantics: text up to the first NUL.
bool contains(const std::string &line, const std::string &pat) {
    return strstr(line.c_str(), pat.c_str()) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (gDir.empty()) {
        char tmpl[] = "/tmp/fuzz-cksl-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            abort();
        }
        gDir = tmpl;
    }
    std::string in((const char *)data, size);
    size_t a = in.find('\0');
    size_t b = a == std::string::npos ? std::string::npos : in.find('\0', a + 1);
    if (b == std::string::npos) {
        return 0;
    }
    std::string pkg = in.substr(0, a), inst = in.substr(a + 1, b - a - 1), pat = in.substr(b + 1);
    if (pat.find('\0') != std::string::npos) {
        return 0;
    }
    const std::string pkgPath = gDir + "/checksum.vexo", instPath = gDir + "/installed";
    put(pkgPath, pkg);
    put(instPath, inst);

    std::string found;
    bool have = false;
    for (const auto &l : lines(pkg)) {
        if (contains(l, pat)) {
            found = l;
            have = true;
            break;
        }
    }
    int rc = UPDTReplaceChecksumLine(pkgPath.c_str(), instPath.c_str(), pat.c_str());
    std::string after = get(instPath);
    if (!have) {
        if (rc != -1 || after != inst) {
            abort();
        }
        return 0;
    }
    std::string want;
    for (const auto &l : lines(inst)) {
        if (!contains(l, pat)) {
            want += l;
        }
    }
    // The found line as far as the C string reaches, newline-terminated.
    std::string line = found.c_str();
    want += line;
    if (line.empty() || line.back() != '\n') {
        want += '\n';
    }
    if (rc != 0 || after != want) {
        abort();
    }
    return 0;
}
