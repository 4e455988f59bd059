// Key edits in place, by the plain rules and by the SMB server's. The input
// is the file. For each set of rules: an edit without changes gives the
// input back; an edit that sets one key and removes another must read back
// (with the reader of the same rules) as the value set and no value, leave
// the value of a key it does not touch as it was, and a second run of the
// same edit must change nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vlibc_section.h"

namespace {

std::string edit(const std::string &in, const VLIBC_KEY_OP *ops, int n, int flags, int *rc) {
    char *p = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&p, &len);
    if (nullptr == out) abort();
    VLIBC_SECTION_KEYS e = {"global", ops, n, 1, 0, 0};
    *rc = VLIBCSectionsEditKeys(out, in.data(), in.size(), &e, 1, "\t%s=%s\n", flags);
    fclose(out);
    std::string s(p, len);
    free(p);
    return s;
}

// The value as the rules read it, or "<none>".
std::string value(const std::string &text, const char *section, const char *key, int flags) {
    int n = VLIBCSectionsGetKeyValue(text.data(), text.size(), section, key, flags, nullptr, 0);
    if (n <= 0) return "<none>";
    std::string v(static_cast<size_t>(n), '\0');
    if (n != VLIBCSectionsGetKeyValue(text.data(), text.size(), section, key, flags, v.data(), v.size())) abort();
    v.resize(strlen(v.c_str()));
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string in(reinterpret_cast<const char *>(data), size);
    for (int flags : {0, static_cast<int>(VLIBC_KEYS_SAMBA)}) {
        int rc = 0;
        if (edit(in, nullptr, 0, flags, &rc) != in || 0 != rc) abort();
        const VLIBC_KEY_OP ops[] = {{"workgroup", "W G"}, {"realm", nullptr}};
        const std::string out = edit(in, ops, 2, flags, &rc);
        if (rc < 0) abort();
        if (value(out, "global", "workgroup", flags) != "W G") abort();
        if (value(out, "global", "realm", flags) != "<none>") abort();
        for (const char *s : {"global", "share"}) {
            if (value(out, s, "x", flags) != value(in, s, "x", flags)) abort();
        }
        if (0 == flags && value(out, "share", "workgroup", flags) != value(in, "share", "workgroup", flags)) abort();
        int again = 0;
        if (edit(out, ops, 2, flags, &again) != out || 0 != again) abort();
    }
    return 0;
}
