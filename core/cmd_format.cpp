// Method: one pass over the format builds both forms. Every character of
// the format and every value goes into the text as it is, so the text reads
// exactly as the system's format with the values filled in. The words are
// what a shell would make of the format alone: split at blanks outside
// quotes, the quote characters dropped; a value is pasted into the word it
// stands in and never read for syntax. What only a shell can do with a
// format (redirect, pipe, chain, expand) makes it unfit for a vector, and
// it is refused rather than passed on as a literal argument.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "vlibc_exec.h"

namespace {

// Outside quotes these need a shell; inside double quotes, the last three
// still do.
const char kShellOnly[] = "<>|;&()$`\\\n*?[#~";
const char kShellInDouble[] = "$`\\";

struct Builder {
    VLIBC_CMD *cmd;
    size_t textLen = 0;
    size_t wordsLen = 0;
    bool inWord = false;
    size_t wordStart = 0;

    bool text(const char *s, size_t n) {
        if (textLen + n >= sizeof cmd->szText) return false;
        memcpy(cmd->szText + textLen, s, n);
        textLen += n;
        cmd->szText[textLen] = '\0';
        return true;
    }
    bool start_word() {
        if (inWord) return true;
        if (cmd->argc >= static_cast<int>(VLIBC_CMD_MAX_WORDS)) return false;
        inWord = true;
        wordStart = wordsLen;
        return true;
    }
    bool word(const char *s, size_t n) {
        if (!start_word() || wordsLen + n >= sizeof cmd->words) return false;
        memcpy(cmd->words + wordsLen, s, n);
        wordsLen += n;
        return true;
    }
    bool end_word() {
        if (!inWord) return true;
        if (wordsLen >= sizeof cmd->words) return false;
        cmd->words[wordsLen++] = '\0';
        cmd->argv[cmd->argc++] = cmd->words + wordStart;
        cmd->argv[cmd->argc] = nullptr;
        inWord = false;
        return true;
    }
};

int fail(VLIBC_CMD *pCmd, int err) {
    pCmd->szText[0] = '\0';
    pCmd->argc = 0;
    pCmd->argv[0] = nullptr;
    errno = err;
    return -1;
}

}  // namespace

int VLIBCCmdFormat(VLIBC_CMD *pCmd, const char *szFormat, ...) {
    if (nullptr == pCmd) {
        errno = EINVAL;
        return -1;
    }
    pCmd->argc = 0;
    pCmd->argv[0] = nullptr;
    pCmd->szText[0] = '\0';
    if (nullptr == szFormat) return fail(pCmd, EINVAL);

    Builder b{pCmd};
    char quote = '\0';
    va_list ap;
    va_start(ap, szFormat);
    int err = 0;
    for (const char *p = szFormat; '\0' != *p && 0 == err; ++p) {
        char c = *p;
        if ('%' == c) {
            ++p;
            if ('%' == *p) {
                if (!b.text(p, 1) || !b.word(p, 1)) err = E2BIG;
            } else if ('s' == *p) {
                const char *v = va_arg(ap, const char *);
                if (nullptr == v) {
                    err = EINVAL;
                } else if (size_t n = strlen(v); !b.text(v, n) || !b.word(v, n)) {
                    err = E2BIG;
                }
            } else {
                err = EINVAL;
            }
            if ('\0' == *p) break;
        } else if ('\0' == quote && ('"' == c || '\'' == c)) {
            quote = c;
            if (!b.text(p, 1) || !b.start_word()) err = E2BIG;
        } else if ('\0' != quote && c == quote) {
            quote = '\0';
            if (!b.text(p, 1)) err = E2BIG;
        } else if ('\0' == quote && (' ' == c || '\t' == c)) {
            if (!b.text(p, 1) || !b.end_word()) err = E2BIG;
        } else if (('\0' == quote && nullptr != strchr(kShellOnly, c)) ||
                   ('"' == quote && nullptr != strchr(kShellInDouble, c))) {
            err = EINVAL;
        } else if (!b.text(p, 1) || !b.word(p, 1)) {
            err = E2BIG;
        }
    }
    va_end(ap);
    if (0 == err && '\0' != quote) err = EINVAL;
    if (0 == err && !b.end_word()) err = E2BIG;
    if (0 == err && 0 == pCmd->argc) err = EINVAL;
    return 0 == err ? 0 : fail(pCmd, err);
}
