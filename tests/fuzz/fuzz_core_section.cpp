// Section files against a plain reference. The input is the file. Every
// section found is read and compared with the reference reader, the list of
// names with the reference enumeration; then a section is replaced, one is
// removed and one added, and each resulting file must be byte for byte what
// the reference rewrite produces.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_pick.h"
#include "vlibc_error.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// This limit goes to fuzz_pick_spread with the writable names; the three fixed candidates come on
// top of it.
constexpr size_t kMaxNames = 32;

// white also covers vertical tab and form feed and is used at header line ends; blank, the
// narrower set, trims keys, values and enumerated names.
bool white(char c) { return ' ' == c || '\t' == c || '\n' == c || '\v' == c || '\f' == c || '\r' == c; }
bool blank(char c) { return ' ' == c || '\t' == c || '\r' == c || '\n' == c; }

// Blank characters are cut from both ends, then one pair of surrounding double quotes is dropped,
// so "  \"a b\" " becomes "a b" while a lone quote stays.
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

// Text is split after each '\n', with the newline kept in its piece; a last piece without one is
// kept as it is, and empty text gives no lines.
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

// A header starts with '[' and, once trailing whitespace is stripped, ends with ']'; "[]" counts
// as a header with an empty name.
bool is_header(const std::string &l) {
    if (l.empty() || '[' != l[0]) return false;
    size_t e = l.size();
    while (e > 0 && white(l[e - 1]))
        --e;
    return e >= 2 && ']' == l[e - 1];
}

// Only "[name]" at the very start of the line, followed by nothing but whitespace, matches;
// "[name] x" and " [name]" do not.
bool matches(const std::string &l, const std::string &name) {
    if (l.size() < name.size() + 2 || '[' != l[0] || 0 != l.compare(1, name.size(), name) ||
        ']' != l[name.size() + 1]) {
        return false;
    }
    for (size_t i = name.size() + 2; i < l.size(); ++i) {
        if (!white(l[i])) return false;
    }
    return true;
}

using Pairs = std::map<std::string, std::string>;

Pairs ref_get(const std::string &text, const std::string &name) {
    Pairs p;
    bool in = false;
    for (const std::string &l : lines(text)) {
        // The first matching header opens the body, and every line before it is skipped.
        if (!in) {
            in = matches(l, name);
            continue;
        }
        // Any line beginning with '[' ends the body, even one that is not a well-formed header.
        if (!l.empty() && '[' == l[0]) break;
        size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string k = trim(l.substr(0, eq));
        // Lines without '=' or with an empty trimmed key are skipped; a later duplicate key
        // overwrites an earlier one in the map.
        if (k.empty()) continue;
        // The hash keeps C strings: both end at their first NUL byte.
        std::string v = trim(l.substr(eq + 1));
        p[k.substr(0, k.find('\0'))] = v.substr(0, v.find('\0'));
    }
    return p;
}

// Names in file order; false when a header line is too long for the reader.
bool ref_enum(const std::string &text, std::vector<std::string> *names) {
    for (const std::string &l : lines(text)) {
        if (!is_header(l)) continue;
        // A header longer than 1023 bytes, newline included, means the whole library enumeration
        // must fail.
        if (l.size() > 1023) return false;
        std::string t = l;
        while (!t.empty() && blank(t.back()))
            t.pop_back();
        // The name is everything between the first '[' and the last ']' once trailing blanks are
        // gone, so it may itself contain ']'.
        size_t close = t.rfind(']');
        names->push_back(t.substr(1, close - 1));
    }
    return true;
}

// What VLIBCSzHash2File writes with the default format.
std::string ref_hash2file(const std::string &name, const VLIBC_SZHASH *h) {
    std::string s = "[" + name + "]\n";
    const char *base = reinterpret_cast<const char *>(h);
    // Pairs come out in slot order, each key and value reached by an offset from the hash's base
    // address; an offset of zero marks an empty slot.
    for (int32_t i = 0; i < h->nSlots; ++i) {
        if (h->slots[i].offKey)
            s += std::string(base + h->slots[i].offKey) + "=" + (base + h->slots[i].offValue) + "\n";
    }
    return s;
}

// The set/remove rewrite; found tells whether a header matched.
std::string ref_modify(const std::string &text, const std::string &name, const VLIBC_SZHASH *h, bool *found) {
    std::string out;
    bool skipping = false;
    *found = false;
    for (const std::string &l : lines(text)) {
        // Any line that begins with '[' ends a body, header or not.
        if (!l.empty() && '[' == l[0]) {
            skipping = false;
            if (is_header(l) && matches(l, name)) {
                if (h) out += ref_hash2file(name, h);
                *found = true;
                skipping = true;
                continue;
            }
        } else if (skipping) {
            // Comment lines inside a replaced or removed body are kept; every other body line
            // goes.
            if (!l.empty() && ('#' == l[0] || ';' == l[0])) out += l;
            continue;
        }
        out += l;
    }
    return out;
}

Pairs lib_get(const std::string &path, const std::string &name) {
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    // Only a negative return is treated as an error; otherwise the hash contents are compared
    // whatever they hold.
    if (VLIBCFileGetSection(path.c_str(), name.c_str(), &h) < 0) abort();
    Pairs p;
    const char *base = reinterpret_cast<const char *>(h);
    for (int32_t i = 0; i < h->nSlots; ++i) {
        if (h->slots[i].offKey) p[base + h->slots[i].offKey] = base + h->slots[i].offValue;
    }
    VLIBCSzHashFree(h);
    return p;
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

void write_all(const std::string &path, const std::string &s) {
    FILE *fp = fopen(path.c_str(), "we");
    if (!fp) abort();
    fwrite(s.data(), 1, s.size(), fp);
    fclose(fp);
}

const std::string &scratch() {
    static std::string dir = [] {
        // A memory file system when there is one: every case rewrites and
        // syncs files, which a disk makes a thousand times slower.
        char tmpl[64];
        snprintf(tmpl, sizeof tmpl, "%s/fuzz-sec.XXXXXX", 0 == access("/dev/shm", W_OK) ? "/dev/shm" : "/tmp");
        if (!mkdtemp(tmpl)) abort();
        return std::string(tmpl);
    }();
    return dir;
}

// Section names the writers can take: no NUL (C strings) and no newline
// (refused on purpose).
bool writable(const std::string &n) { return n.find('\0') == std::string::npos && n.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string path = scratch() + "/s.conf";
    write_all(path, text);

    std::vector<std::string> names;
    const bool enumOk = ref_enum(text, &names);
    VLIBC_SZLIST *l = VLIBCSzListAlloc(0);
    int n = VLIBCFileEnumSection(path.c_str(), &l);
    // When the reference finds an over-long header, the library must fail the whole enumeration
    // with -1.
    if (!enumOk) {
        if (-1 != n) abort();
    } else {
        if (n != static_cast<int>(names.size())) abort();
        for (int i = 0; i < n; ++i) {
            // Names containing a NUL byte are only counted, not compared, because the library's C
            // strings end at that byte.
            if (names[static_cast<size_t>(i)].find('\0') == std::string::npos &&
                names[static_cast<size_t>(i)] != VLIBCSzListGet(l, i)) {
                abort();
            }
        }
    }
    VLIBCSzListFree(l);

    // These fixed candidates are read whether or not the file has such sections, which covers
    // missing and empty names.
    std::vector<std::string> candidates = {"global", "", "x"};
    std::vector<std::string> writableNames;
    for (const std::string &nm : names) {
        if (writable(nm)) writableNames.push_back(nm);
    }
    for (const std::string &nm : fuzz_pick_spread(writableNames, kMaxNames))
        candidates.push_back(nm);
    for (const std::string &nm : candidates) {
        if (ref_get(text, nm) != lib_get(path, nm)) abort();
    }

    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    VLIBCSzHashSetValue(&h, "fz", "1");
    VLIBCSzHashSetValue(&h, "key", "a value");
    // The input size picks both sections with no extra input bytes. For example, size 10 with 4
    // candidates sets candidates[2] and removes candidates[(10/7+1)%4], also candidates[2].
    const std::string setName = candidates[size % candidates.size()];
    const std::string rmName = candidates[(size / 7 + 1) % candidates.size()];

    bool found = false;
    std::string want = ref_modify(text, setName, h, &found);
    int rc = VLIBCFileSetSection(path.c_str(), setName.c_str(), nullptr, h, nullptr);
    // The call must return 1 when a header was replaced and 0 when none matched; in both cases the
    // file must equal the reference rewrite, which appends nothing when no header matches.
    if (rc != (found ? 1 : 0) || read_all(path) != want) abort();

    // Each step starts from the expected result of the step before, which was already checked
    // against the file.
    std::string before = want;
    want = ref_modify(before, rmName, nullptr, &found);
    rc = VLIBCFileRemoveSection(path.c_str(), rmName.c_str());
    if (rc != (found ? 1 : 0) || read_all(path) != want) abort();

    before = want;
    bool exists = false;
    for (const std::string &l2 : lines(before))
        exists = exists || matches(l2, "added");
    // The new section is appended after a newline, added only when the file is empty or lacks a
    // final one; an existing "[added]" header must leave the file unchanged and make the call
    // return 0.
    if (!exists) want = before + ((before.empty() || '\n' != before.back()) ? "\n" : "") + ref_hash2file("added", h);
    rc = VLIBCFileAddSection(path.c_str(), "added", h, nullptr);
    if (rc != (exists ? 0 : 1) || read_all(path) != want) abort();
    VLIBCSzHashFree(h);
    return 0;
}
