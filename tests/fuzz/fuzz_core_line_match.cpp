// Line matching against a plain reference. Input: two bytes of flags, then
// the pattern, a NUL byte and the line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vlibc_lines.h"

namespace {

// Lines that start with '#' or ';' never match. With neither head nor tail set, the pattern may
// occur anywhere, so an empty pattern matches every other line.
int reference(const std::string &line, const std::string &pattern, int flags) {
    if (!line.empty() && ('#' == line[0] || ';' == line[0])) return 0;
    bool head = flags & VLIBC_LINE_MATCH_HEAD, tail = flags & VLIBC_LINE_MATCH_TAIL;
    if (!head && !tail) return line.find(pattern) != std::string::npos;
    // With head set, the first pattern.size() characters must equal the pattern; a line shorter
    // than the pattern compares unequal and fails.
    if (head && 0 != line.compare(0, pattern.size(), pattern)) return 0;
    if (tail) {
        // Tail matching ignores one trailing newline, so "a=b\n" ends with "b".
        std::string body = (!line.empty() && '\n' == line.back()) ? line.substr(0, line.size() - 1) : line;
        if (body.size() < pattern.size() || 0 != body.compare(body.size() - pattern.size(), pattern.size(), pattern)) {
            return 0;
        }
    }
    return 1;
}

bool ascii(const std::string &s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

std::string upper_ascii(std::string s) {
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // Only these bits of the two input bytes reach the routine; all others are dropped.
    int flags = (data[0] | (data[1] << 8)) & (0x1 | 0x2 | 0x4 | 0x40 | 0x80 | 0x200 | 0x400);
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    size_t nul = rest.find('\0');
    std::string pattern = (nul == std::string::npos) ? std::string() : rest.substr(0, nul);
    std::string line = (nul == std::string::npos) ? rest : rest.substr(nul + 1);
    // Cutting at the first NUL makes the reference see the same text the library reads as a C
    // string.
    line = line.c_str();  // the routine sees C strings

    int got = VLIBCFileLineMatch(line.c_str(), pattern.c_str(), flags);
    // A result other than 0 or 1 fails under every flag combination.
    if (0 != got && 1 != got) abort();
    if (0 == (flags & VLIBC_LINE_MATCH_CASELESS)) {
        // Caseless matching of non-ASCII text has no reference, so it is only held to the 0/1
        // range.
        if (got != reference(line, pattern, flags)) abort();
    } else if (ascii(line) && ascii(pattern)) {
        // For plain ASCII text caseless matching is matching of upper-cased copies.
        if (got != reference(upper_ascii(line), upper_ascii(pattern), flags)) abort();
    }
    return 0;
}
