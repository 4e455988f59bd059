// The line rules behind VLIBCSectionsEditKeys and VLIBCSectionsGetKeyValue.
// The SMB server's rules were taken from what its own parser (testparm)
// makes of hand-written files: indented headers and comments count, a
// comment never goes on on the next line, a trailing '\' joins the next
// line with one blank, section names and keys ignore case, keys also
// blanks.
#include "vlibi_section_keys.h"

#include <cstring>

#include "vlibc_section.h"
#include "vlibi_kv_line.h"

namespace {

bool is_white(char c) { return ' ' == c || '\t' == c || '\n' == c || '\v' == c || '\f' == c || '\r' == c; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const char *skip_blanks(const char *p, const char *e) {
    while (p < e && (' ' == *p || '\t' == *p))
        ++p;
    return p;
}

// The last non-white byte of [p, e), or null.
const char *last_non_white(const char *p, const char *e) {
    while (e > p && is_white(e[-1]))
        --e;
    return e > p ? e - 1 : nullptr;
}

VLIBILineKind kind_of(const char *p, const char *e, bool samba) {
    if (e <= p) return VLIBILineKind::Other;
    const char *q = samba ? skip_blanks(p, e) : p;
    if (q < e && '[' == *q) {
        const char *l = last_non_white(q, e);
        return (nullptr != l && l > q && ']' == *l) ? VLIBILineKind::Header : VLIBILineKind::BodyBreak;
    }
    if (q < e && ('#' == *q || ';' == *q)) return VLIBILineKind::Comment;
    // A body line is split at its first '=', as the section readers split
    // it: the key is the text before it.
    const char *eq = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(e - p)));
    if (nullptr == eq) return VLIBILineKind::Other;
    return VLIBISectionNormKey(p, static_cast<size_t>(eq - p), samba).empty() ? VLIBILineKind::Other
                                                                              : VLIBILineKind::Pair;
}

bool continues(const char *p, const char *e) {
    const char *l = last_non_white(p, e);
    return nullptr != l && '\\' == *l;
}

}  // namespace

VLIBI_LOGICAL_LINE VLIBISectionNextLine(const char *p, const char *end, bool samba) {
    VLIBI_LOGICAL_LINE l;
    l.p = p;
    l.firstEnd = VLIBIKvLineEnd(p, end);
    l.end = l.firstEnd;
    l.kind = kind_of(p, l.firstEnd, samba);
    if (samba && VLIBILineKind::Header != l.kind && VLIBILineKind::BodyBreak != l.kind &&
        VLIBILineKind::Comment != l.kind) {
        const char *from = p;
        while (l.end < end && continues(from, l.end)) {
            from = l.end;
            l.end = VLIBIKvLineEnd(from, end);
        }
    }
    return l;
}

std::string VLIBISectionNormKey(const char *p, size_t n, bool samba) {
    std::string k;
    if (samba) {
        for (size_t i = 0; i < n; ++i) {
            if (!is_white(p[i])) k += lower(p[i]);
        }
        return k;
    }
    VLIBI_SPAN t = VLIBIKvTrim(p, n);
    return std::string(t.p, t.n);
}

std::string VLIBISectionLineKey(const VLIBI_LOGICAL_LINE &l, bool samba) {
    const char *eq = static_cast<const char *>(memchr(l.p, '=', static_cast<size_t>(l.firstEnd - l.p)));
    if (nullptr == eq) return "";
    return VLIBISectionNormKey(l.p, static_cast<size_t>(eq - l.p), samba);
}

std::string VLIBISectionNormName(const char *sz, bool samba) {
    std::string s(sz);
    if (samba) {
        for (char &c : s)
            c = lower(c);
    }
    return s;
}

std::string VLIBISectionHeaderName(const VLIBI_LOGICAL_LINE &l, bool samba) {
    if (VLIBILineKind::Header != l.kind) return "";
    const char *q = samba ? skip_blanks(l.p, l.firstEnd) : l.p;
    const char *r = last_non_white(q, l.firstEnd);
    std::string name(q + 1, static_cast<size_t>(r - q - 1));
    if (!samba && 1 != VLIBCFileMatchSection(l.p, static_cast<size_t>(l.firstEnd - l.p), name.c_str())) return "";
    return VLIBISectionNormName(name.c_str(), samba);
}

std::string VLIBISectionLineValue(const VLIBI_LOGICAL_LINE &l, bool samba) {
    if (l.firstEnd <= l.p) return "";
    const char *eq = static_cast<const char *>(memchr(l.p, '=', static_cast<size_t>(l.firstEnd - l.p)));
    if (nullptr == eq) return "";
    if (!samba) {
        VLIBI_SPAN v = VLIBIKvTrim(eq + 1, static_cast<size_t>(l.firstEnd - eq - 1));
        return std::string(v.p, v.n);
    }
    // Each physical piece without its '\' and surrounding blanks, joined by
    // one blank.
    std::string v;
    const char *from = eq + 1;
    while (from < l.end) {
        const char *e = VLIBIKvLineEnd(from, l.end);
        const char *a = from;
        while (a < e && is_white(*a))
            ++a;
        const char *b = e;
        while (b > a && is_white(b[-1]))
            --b;
        // A last piece that still ends in '\' went on into the end of the
        // file: the mark is no part of the value either.
        if (b > a && '\\' == b[-1]) {
            --b;
            while (b > a && is_white(b[-1]))
                --b;
        }
        if (b > a) {
            if (!v.empty()) v += ' ';
            v.append(a, static_cast<size_t>(b - a));
        }
        from = e;
    }
    return v;
}
