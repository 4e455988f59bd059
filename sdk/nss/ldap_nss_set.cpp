// Sources added to or removed from the database lines of the name-service
// switch.
//
// Method: the file is read whole and the changes are made on that text in
// order, then the file is rewritten once, only when some line changed, so a
// batch is all or nothing. A database line is read as glibc reads it:
// after "<database>:" come sources and action criteria in brackets, which
// may hold blanks ("[ UNAVAIL = return ]") and may follow their source
// without a blank ("winbind[NOTFOUND=return]"); a '#' starts a comment. An
// edit touches only the source it is about: a removed source goes with its
// criteria and the blanks before it, an added one goes behind the last
// source or criterion; every other byte stays.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vexo_nss.h"
#include "vlibc_file_text.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"

namespace {

bool name_ok(const char *sz) { return nullptr != sz && '\0' != sz[0] && nullptr == strpbrk(sz, " \t\r\n:[]#"); }

bool is_blank(char c) { return ' ' == c || '\t' == c || '\r' == c; }

// One source with its criteria: [begin, end) in the line.
struct Source {
    size_t begin;
    size_t end;
    std::string name;
};

// The sources of the line's text from `from` up to `to` (a comment or the
// line end).
std::vector<Source> parse_sources(const std::string &line, size_t from, size_t to) {
    std::vector<Source> out;
    size_t p = from;
    while (p < to) {
        while (p < to && is_blank(line[p]))
            ++p;
        if (p >= to) break;
        if ('[' == line[p]) {
            size_t close = line.find(']', p);
            size_t e = (std::string::npos == close || close >= to) ? to : close + 1;
            if (out.empty()) {
                out.push_back(Source{p, e, ""});  // criteria without a source
            } else {
                out.back().end = e;
            }
            p = e;
            continue;
        }
        size_t e = p;
        while (e < to && !is_blank(line[e]) && '[' != line[e])
            ++e;
        out.push_back(Source{p, e, line.substr(p, e - p)});
        p = e;
    }
    return out;
}

// The database of a line, or "" when the line names none.
std::string database_of(const std::string &line, size_t *pColon) {
    size_t b = line.find_first_not_of(" \t");
    size_t colon = line.find(':');
    if (std::string::npos == b || '#' == line[b] || std::string::npos == colon || colon < b) return "";
    std::string db = line.substr(b, colon - b);
    size_t e = db.find_last_not_of(" \t");
    db.resize(std::string::npos == e ? 0 : e + 1);
    *pColon = colon;
    return db;
}

// Applies one change to the database line; true when it changed.
bool edit_line(std::string *line, size_t colon, const char *szSource, bool blAdd) {
    size_t to = line->find('#', colon + 1);
    if (std::string::npos == to) to = line->size();
    while (to > colon + 1 && is_blank((*line)[to - 1]))
        --to;
    std::vector<Source> srcs = parse_sources(*line, colon + 1, to);
    bool present = false;
    for (const Source &s : srcs)
        present = present || s.name == szSource;
    if (present == blAdd) return false;
    if (blAdd) {
        size_t at = srcs.empty() ? to : srcs.back().end;
        line->insert(at, std::string(" ") + szSource);
        return true;
    }
    // The kept sources with the blanks that stood before each of them.
    std::string rebuilt = line->substr(0, srcs.front().begin);
    bool first = true;
    for (size_t i = 0; i < srcs.size(); ++i) {
        if (srcs[i].name == szSource) continue;
        if (!first) {
            std::string gap = line->substr(srcs[i - 1].end, srcs[i].begin - srcs[i - 1].end);
            rebuilt += gap.empty() ? " " : gap;
        }
        rebuilt += line->substr(srcs[i].begin, srcs[i].end - srcs[i].begin);
        first = false;
    }
    if (first) {
        rebuilt.resize(colon + 1);  // no source left: nothing but the database
    }
    rebuilt += line->substr(srcs.back().end);
    *line = rebuilt;
    return true;
}

// Applies one change to the text. Returns 1 when it changed, 0 when not,
// -1 (0x2000) when a source is to be added to a database without a line
// and blCreate is not set.
int edit_text(std::string *text, const NSS_CHANGE &c, bool blCreate) {
    size_t pos = 0;
    while (pos < text->size()) {
        size_t nl = text->find('\n', pos);
        size_t end = (std::string::npos == nl) ? text->size() : nl;
        std::string line = text->substr(pos, end - pos);
        size_t colon = 0;
        if (database_of(line, &colon) == c.szDatabase) {
            if (!edit_line(&line, colon, c.szSource, 0 != c.blAdd)) return 0;
            text->replace(pos, end - pos, line);
            return 1;
        }
        pos = end + 1;
    }
    if (0 == c.blAdd) return 0;  // nothing to remove
    if (!blCreate) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return -1;
    }
    // glibc reads a missing shadow line as the passwd line (and gshadow as
    // group), which the same changes edit: nothing to add. Any other
    // database without a line it reads as "files".
    if (0 == strcmp(c.szDatabase, "shadow") || 0 == strcmp(c.szDatabase, "gshadow")) return 0;
    if (!text->empty() && '\n' != text->back()) *text += '\n';
    *text += std::string(c.szDatabase) + ":\tfiles " + c.szSource + "\n";
    return 1;
}

int apply(const NSS_CHANGE *pChanges, int nChanges, bool blCreate) {
    if (nChanges < 0 || (nChanges > 0 && nullptr == pChanges)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (int i = 0; i < nChanges; ++i) {
        if (!name_ok(pChanges[i].szDatabase) || !name_ok(pChanges[i].szSource)) {
            VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
            return -1;
        }
    }
    VLIBC_FILE_TEXT file;
    if (0 != VLIBCFileTextLoad(NSS_CONF, &file)) {
        return -1;
    }
    std::string text(file.p, file.n);
    bool changed = false;
    for (int i = 0; i < nChanges; ++i) {
        int rc = edit_text(&text, pChanges[i], blCreate);
        if (rc < 0) return -1;
        changed = changed || rc > 0;
    }
    if (!changed) return 0;
    VLIBC_TEXT_SPAN span{text.data(), text.size()};
    if (0 != VLIBIFileRewrite(NSS_CONF, VLIBCRewriteWriteText, &span)) {
        VLOG_LIBERR("rewrite %s fail", NSS_CONF);
        return -1;
    }
    return 0;
}

}  // namespace

int ldap_nss_set(const char *szDatabase, const char *szSource, int blAdd) {
    const NSS_CHANGE c = {szDatabase, szSource, blAdd};
    return apply(&c, 1, false);
}

int ldap_nss_set_many(const NSS_CHANGE *pChanges, int nChanges) { return apply(pChanges, nChanges, true); }
