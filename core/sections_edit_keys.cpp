// Method: one pass over the old content copies every line as it is except
// the lines of the keys an edit changes, which are replaced where they
// stand (or dropped). While an edited section is read, the place for its
// new keys is kept: behind its last key line, or, for the SMB server, in
// front of its first "include" (what the include brings in may open other
// sections, and a key behind it would be read as theirs). After the pass
// the missing keys are put in at those places (with a key set that stood
// behind the include, where the server did not read it as the section's), from the last place to the
// first so the earlier offsets still hold, and missing sections that may
// be added are appended.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibi_kv_line.h"
#include "vlibi_section_keys.h"

namespace {

struct Op {
    std::string key;  // as compared
    const VLIBC_KEY_OP *op;
    bool done = false;
};

struct EditState {
    VLIBC_SECTION_KEYS *e;
    std::vector<Op> ops;
    bool seen = false;
    size_t insertAt = std::string::npos;
};

bool value_ok(const char *v, bool samba) {
    if (VLIBIKvHasNewline(v)) return false;
    if (!samba) return true;
    size_t n = strlen(v);
    while (n > 0 && (' ' == v[n - 1] || '\t' == v[n - 1]))
        --n;
    return 0 == n || '\\' != v[n - 1];
}

// The format with key and value in place of its two "%s" ("%%" is '%'; the
// format was checked to hold nothing else).
void format_line(const char *fmt, const char *key, const char *value, std::string *out) {
    int nth = 0;
    for (const char *f = fmt; '\0' != *f; ++f) {
        if ('%' == f[0] && 's' == f[1]) {
            *out += (0 == nth++) ? key : value;
            ++f;
        } else if ('%' == f[0] && '%' == f[1]) {
            *out += '%';
            ++f;
        } else {
            *out += *f;
        }
    }
}

// The line of the key with the new value: its own text up to the blanks
// after '=', the value, and its own line end.
void replace_line(const VLIBI_LOGICAL_LINE &l, const char *value, std::string *out) {
    const char *eq = static_cast<const char *>(memchr(l.p, '=', static_cast<size_t>(l.firstEnd - l.p)));
    const char *v = eq + 1;
    while (v < l.firstEnd && (' ' == *v || '\t' == *v))
        ++v;
    out->append(l.p, static_cast<size_t>(v - l.p));
    *out += value;
    bool crlf = l.end - l.p >= 2 && '\n' == l.end[-1] && '\r' == l.end[-2];
    *out += crlf ? "\r\n" : "\n";
}

// True when the logical line that ends at `at` goes on into whatever comes
// next for the SMB server (its last physical line ends in '\', and it is no
// comment or header): a line put in there would be read as part of its
// value. The lines are read from the start, as the server reads them, since
// a continued line may take in lines that look like comments.
bool continues_at(const std::string &o, size_t at) {
    const char *p = o.data();
    const char *end = o.data() + at;
    VLIBI_LOGICAL_LINE last = {p, p, p, VLIBILineKind::Other};
    while (p < end) {
        last = VLIBISectionNextLine(p, end, true);
        p = last.end;
    }
    if (last.end == last.p || VLIBILineKind::Comment == last.kind || VLIBILineKind::Header == last.kind ||
        VLIBILineKind::BodyBreak == last.kind) {
        return false;
    }
    const char *e = last.end;
    while (e > last.p && strchr(" \t\r\n\v\f", e[-1]) != nullptr && '\0' != e[-1])
        --e;
    return e > last.p && '\\' == e[-1];
}

}  // namespace

int VLIBCSectionsEditKeys(FILE *out, const char *buf, size_t len, VLIBC_SECTION_KEYS *pEdits, int nEdits,
                          const char *szFormat, int flags) {
    const bool samba = 0 != (flags & VLIBC_KEYS_SAMBA);
    const char *fmt = (nullptr != szFormat) ? szFormat : VLIBI_KV_DEFAULT_FORMAT;
    if (nullptr == out || (nullptr == buf && 0 != len) || nEdits < 0 || (nEdits > 0 && nullptr == pEdits) ||
        1 != VLIBCFileCheckFormat(szFormat) || !VLIBIKvFormatUsable(fmt)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::vector<EditState> st;
    std::unordered_map<std::string, size_t> byName;
    try {
        st.reserve(static_cast<size_t>(nEdits));
        for (int i = 0; i < nEdits; ++i) {
            VLIBC_SECTION_KEYS &e = pEdits[i];
            if (nullptr == e.szSection || e.nOps < 0 || (e.nOps > 0 && nullptr == e.pOps) ||
                !byName.emplace(VLIBISectionNormName(e.szSection, samba), st.size()).second) {
                VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
                return -1;
            }
            e.found = 0;
            e.changed = 0;
            EditState s{&e, {}, false, std::string::npos};
            for (int j = 0; j < e.nOps; ++j) {
                const VLIBC_KEY_OP &op = e.pOps[j];
                if (nullptr == op.szKey || VLIBIKvHasNewline(op.szKey) ||
                    (nullptr != op.szValue && !value_ok(op.szValue, samba))) {
                    VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
                    return -1;
                }
                s.ops.push_back(Op{VLIBISectionNormKey(op.szKey, strlen(op.szKey), samba), &op});
            }
            st.push_back(std::move(s));
        }

        std::string o;
        o.reserve(len + 256);
        const char *end = buf + len;
        EditState *cur = nullptr;
        bool first = false;     // the first section of the edit's name
        bool included = false;  // an include was met in it
        size_t lastKey = 0;     // end of its last key line in o
        auto close = [&]() {
            if (nullptr != cur && first && std::string::npos == cur->insertAt) cur->insertAt = lastKey;
            cur = nullptr;
        };
        for (const char *p = buf; nullptr != buf && p < end;) {
            VLIBI_LOGICAL_LINE l = VLIBISectionNextLine(p, end, samba);
            p = l.end;
            if (VLIBILineKind::Header == l.kind || VLIBILineKind::BodyBreak == l.kind) {
                close();
                o.append(l.p, static_cast<size_t>(l.end - l.p));
                auto it = byName.find(VLIBISectionHeaderName(l, samba));
                if (VLIBILineKind::Header == l.kind && byName.end() != it && (samba || !st[it->second].seen)) {
                    cur = &st[it->second];
                    first = !cur->seen;
                    cur->seen = true;
                    cur->e->found = 1;
                    included = false;
                    if (first) lastKey = o.size();
                }
                continue;
            }
            if (nullptr == cur || VLIBILineKind::Pair != l.kind) {
                o.append(l.p, static_cast<size_t>(l.end - l.p));
                continue;
            }
            const std::string key = VLIBISectionLineKey(l, samba);
            if (samba && first && !included && "include" == key) {
                included = true;
                cur->insertAt = o.size();
            }
            Op *op = nullptr;
            for (Op &c : cur->ops) {
                if (c.key == key) op = &c;
            }
            bool kept = true;
            if (nullptr == op) {
                o.append(l.p, static_cast<size_t>(l.end - l.p));
            } else if (nullptr == op->op->szValue || op->done || (samba && first && included)) {
                // Removed, a later line of a key set, or a key set that stands
                // behind the include, where the server reads it as a share's:
                // it moves to the place of the new keys.
                ++cur->e->changed;
                kept = false;
            } else {
                op->done = true;
                if (l.end == l.firstEnd && VLIBISectionLineValue(l, samba) == op->op->szValue) {
                    o.append(l.p, static_cast<size_t>(l.end - l.p));
                } else {
                    replace_line(l, op->op->szValue, &o);
                    ++cur->e->changed;
                }
            }
            if (first && !included && kept) lastKey = o.size();
        }
        close();

        // The missing keys, from the last place to the first.
        std::vector<std::pair<size_t, std::string>> inserts;
        for (EditState &s : st) {
            std::string add;
            int n = 0;
            for (Op &c : s.ops) {
                if (nullptr == c.op->szValue || c.done) continue;
                format_line(fmt, c.op->szKey, c.op->szValue, &add);
                ++n;
            }
            if (s.seen) {
                if (n > 0) inserts.emplace_back(s.insertAt, std::move(add));
                s.e->changed += n;
            } else if (0 != s.e->addMissing && n > 0) {
                // Behind a line break when the content does not end with one
                // (and a blank line that ends a continuation).
                if (!o.empty() && '\n' != o.back()) o += '\n';
                if (samba && continues_at(o, o.size())) o += '\n';
                o += "[";
                o += s.e->szSection;
                o += "]\n";
                o += add;
                s.e->found = 1;
                s.e->changed += n + 1;
            }
        }
        std::sort(inserts.begin(), inserts.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (auto &ins : inserts) {
            if (samba && continues_at(o, ins.first)) ins.second.insert(0, 1, '\n');
            if (ins.first > 0 && '\n' != o[ins.first - 1]) ins.second.insert(0, 1, '\n');
            o.insert(ins.first, ins.second);
        }
        if (!o.empty() && o.size() != fwrite(o.data(), 1, o.size(), out)) {
            VLIBC_SET_ERR(VLIBC_ERR_WRITE);
            return -1;
        }
    } catch (const std::bad_alloc &) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (0 != ferror(out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    int changed = 0;
    for (int i = 0; i < nEdits; ++i)
        changed += pEdits[i].changed;
    return changed;
}
