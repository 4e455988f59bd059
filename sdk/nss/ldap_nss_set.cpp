// One source added to or removed from one database line of the name-service
// switch.
//
// Method: the file is read whole; only the first line whose first word is
// "<database>:" is rebuilt (its prefix up to the first source, the sources
// and actions joined by single spaces, a trailing "#" comment kept); every
// other byte of the file is copied. The file is rewritten only when that
// line changed.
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

// The new text of the database line (without its newline); sets *pChanged.
std::string edit_line(const std::string &line, size_t colon, const char *szSource, bool blAdd, bool *pChanged) {
    std::string body = line.substr(colon + 1);
    std::string comment;
    size_t hash = body.find('#');
    if (std::string::npos != hash) {
        comment = body.substr(hash);
        body.resize(hash);
    }
    size_t first = body.find_first_not_of(" \t");
    std::string gap = (std::string::npos == first) ? body : body.substr(0, first);
    std::vector<std::string> words;
    size_t p = (std::string::npos == first) ? body.size() : first;
    while (p < body.size()) {
        size_t e = body.find_first_of(" \t", p);
        if (std::string::npos == e) {
            e = body.size();
        }
        words.push_back(body.substr(p, e - p));
        p = body.find_first_not_of(" \t", e);
        if (std::string::npos == p) {
            p = body.size();
        }
    }
    std::vector<std::string> out;
    bool present = false;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == szSource) {
            present = true;
            if (!blAdd) {
                // Its actions go with it, so they never attach to the source before.
                while (i + 1 < words.size() && '[' == words[i + 1][0]) {
                    ++i;
                }
                continue;
            }
        }
        out.push_back(words[i]);
    }
    if (blAdd == present) {
        *pChanged = false;
        return line;
    }
    if (blAdd) {
        out.push_back(szSource);
    }
    *pChanged = true;
    if (gap.empty()) {
        gap = " ";
    }
    std::string result = line.substr(0, colon + 1) + gap;
    for (size_t i = 0; i < out.size(); ++i) {
        result += ((0 != i) ? " " : "") + out[i];
    }
    if (!comment.empty()) {
        result += " " + comment;
    }
    return result;
}

}  // namespace

int ldap_nss_set(const char *szDatabase, const char *szSource, int blAdd) {
    if (!name_ok(szDatabase) || !name_ok(szSource)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBC_FILE_TEXT file;
    if (0 != VLIBCFileTextLoad(NSS_CONF, &file)) {
        return -1;
    }
    const std::string text(file.p, file.n);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = (std::string::npos == nl) ? text.size() : nl;
        std::string line = text.substr(pos, end - pos);
        size_t b = line.find_first_not_of(" \t");
        size_t colon = line.find(':');
        if (std::string::npos != b && '#' != line[b] && std::string::npos != colon) {
            std::string db = line.substr(b, colon - b);
            size_t e = db.find_last_not_of(" \t");
            db.resize(std::string::npos == e ? 0 : e + 1);
            if (db == szDatabase) {
                bool changed = false;
                std::string edited = edit_line(line, colon, szSource, 0 != blAdd, &changed);
                if (!changed) {
                    return 0;
                }
                std::string updated = text.substr(0, pos) + edited + text.substr(end);
                VLIBC_TEXT_SPAN span{updated.data(), updated.size()};
                if (0 != VLIBIFileRewrite(NSS_CONF, VLIBCRewriteWriteText, &span)) {
                    VLOG_LIBERR("rewrite %s fail", NSS_CONF);
                    return -1;
                }
                return 0;
            }
        }
        pos = end + 1;
    }
    if (0 == blAdd) {
        return 0;  // nothing to remove
    }
    VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
    return -1;
}
