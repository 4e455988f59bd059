// Replacing one record of the installed checksum list. The input is split
// at the first two NUL bytes into the package list, the installed list and
// the file name. Against a plain model: the call succeeds exactly when some
// package line is the record of that name (not a comment, exactly five
// blank-separated fields within their widths, the third one the name, whole
// and case-sensitive); then the installed list is its lines that are not
// such records, followed by the first package record (newline-terminated);
// on failure the installed list is unchanged.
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

// Whether the line (text up to its first NUL) is the record of the file
// `name`.
bool contains(const std::string &line, const std::string &name) {
    static const size_t kWidth[] = {15, 15, 255, 15, 15};
    const std::string text = line.c_str();
    if (name.empty() || (!text.empty() && text[0] == '#')) {
        return false;
    }
    std::vector<std::string> fields;
    std::string cur;
    for (char c : text + " ") {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            if (!cur.empty()) {
                fields.push_back(cur);
                cur.clear();
            }
        } else {
            cur += c;
        }
    }
    if (fields.size() != 5) {
        return false;
    }
    for (size_t i = 0; i < 5; ++i) {
        if (fields[i].size() > kWidth[i]) {
            return false;
        }
    }
    return fields[2] == name;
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
