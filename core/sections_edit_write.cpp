// Method: one pass over the old content does what one VLIBCFileSetSection
// or VLIBCFileRemoveSection per edit would do: unchanged stretches are
// copied as they are, a header of an edited section is replaced by the new
// section (or dropped), and the old body behind it is skipped except for its
// comment lines, which follow the new section. Header names are looked up in
// the edits sorted by name, so a file of many sections edited in many places
// costs one pass and not one pass per edit. The sections to add come last,
// in edit order, behind a line break when the content does not end with one
// (or is empty), as VLIBCFileAddSection writes them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"

namespace {

bool is_white(char c) { return ' ' == c || '\t' == c || '\n' == c || '\v' == c || '\f' == c || '\r' == c; }

// Compares the n bytes at p with the terminated name.
int cmp_span(const char *p, size_t n, const char *name) {
    int c = strncmp(p, name, n);
    if (0 != c) return c;
    return '\0' == name[n] ? 0 : -1;
}

// The edit whose section the header line (len bytes) is, or null.
VLIBC_SECTION_EDIT *find_edit(VLIBC_SECTION_EDIT *const *sorted, int n, const char *line, size_t len) {
    if (1 != VLIBCFileIsSectionLine(line, len)) return nullptr;
    // The only name the line can match: from after '[' up to the last ']'.
    size_t e = len;
    while (e > 0 && is_white(line[e - 1]))
        --e;
    const char *name = line + 1;
    const size_t nameLen = e - 2;
    if (nullptr != memchr(name, '\0', nameLen)) return nullptr;
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = cmp_span(name, nameLen, sorted[mid]->szSection);
        if (0 == c) return 1 == VLIBCFileMatchSection(line, len, sorted[mid]->szSection) ? sorted[mid] : nullptr;
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

// The output with what the additions need to know: whether anything was
// written and whether it ended with a line break.
struct sink {
    FILE *out;
    size_t written = 0;
    char last = '\0';
    int run(const char *from, const char *to) {
        if (to <= from) return 0;
        if (0 != VLIBIKvWriteRun(out, from, to)) return -1;
        written += static_cast<size_t>(to - from);
        last = to[-1];
        return 0;
    }
    int section(const char *name, VLIBC_SZHASH *hash, const char *format) {
        if (0 != VLIBCSzHash2File(out, name, hash, format)) return -1;
        ++written;
        last = '\n';
        return 0;
    }
};

}  // namespace

int VLIBCSectionsEditWrite(FILE *out, const char *buf, size_t len, VLIBC_SECTION_EDIT *pEdits, int nEdits,
                           const char *szFormat) {
    if (nullptr == out || (nullptr == buf && 0 != len) || nEdits < 0 || (nEdits > 0 && nullptr == pEdits)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    bool writes = false;
    for (int i = 0; i < nEdits; ++i) {
        if (nullptr == pEdits[i].szSection) {
            VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
            return -1;
        }
        writes = writes || nullptr != pEdits[i].pHash;
        pEdits[i].done = 0;
    }
    // A bad format would only show once a section is met; refuse it before
    // anything is written.
    if (writes && (1 != VLIBCFileCheckFormat(szFormat) || (nullptr != szFormat && !VLIBIKvFormatUsable(szFormat)))) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::unique_ptr<VLIBC_SECTION_EDIT *[]> owned(new (std::nothrow)
                                                      VLIBC_SECTION_EDIT *[static_cast<size_t>(nEdits) + 1]);
    if (!owned) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    VLIBC_SECTION_EDIT **sorted = owned.get();
    for (int i = 0; i < nEdits; ++i) {
        sorted[i] = &pEdits[i];
    }
    std::sort(sorted, sorted + nEdits, [](const VLIBC_SECTION_EDIT *a, const VLIBC_SECTION_EDIT *b) {
        return strcmp(a->szSection, b->szSection) < 0;
    });
    for (int i = 1; i < nEdits; ++i) {
        if (0 == strcmp(sorted[i - 1]->szSection, sorted[i]->szSection)) {
            VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
            return -1;
        }
    }

    sink o{out};
    const char *end = buf + len;
    const char *run = buf;  // start of the stretch copied as it is
    bool skipping = false;
    int rc = 0;
    for (const char *line = buf; 0 == rc && nullptr != line && line < end;) {
        // Outside a replaced body only header lines matter.
        if (!skipping && nullptr == (line = VLIBIKvFindLineStarting(line, end, '['))) break;
        const char *next = VLIBIKvLineEnd(line, end);
        const size_t n = static_cast<size_t>(next - line);
        const char *cur = line;
        line = next;
        // Any line that begins with '[' ends a body, header or not.
        if ('[' == cur[0]) {
            VLIBC_SECTION_EDIT *edit = find_edit(sorted, nEdits, cur, n);
            if (nullptr == edit) {
                skipping = false;
                continue;
            }
            rc = o.run(run, cur);
            run = next;
            if (0 == rc && nullptr != edit->pHash && 0 != o.section(edit->szSection, edit->pHash, szFormat)) return -1;
            edit->done = 1;
            skipping = true;
            continue;
        }
        if (!skipping) continue;
        // Inside a replaced body only comment lines survive.
        rc = o.run(run, ('#' == cur[0] || ';' == cur[0]) ? next : cur);
        run = next;
    }
    if (0 == rc) rc = o.run(run, end);
    int done = 0;
    for (int i = 0; 0 == rc && i < nEdits; ++i) {
        VLIBC_SECTION_EDIT &e = pEdits[i];
        if (0 == e.done && 0 != e.addMissing && nullptr != e.pHash) {
            // An empty file also gets its blank first line.
            if ((0 == o.written || '\n' != o.last) && EOF == putc('\n', out)) rc = -1;
            ++o.written;
            o.last = '\n';
            if (0 == rc && 0 != o.section(e.szSection, e.pHash, szFormat)) return -1;
            e.done = 1;
        }
        done += e.done;
    }
    if (0 != rc || 0 != ferror(out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return done;
}
