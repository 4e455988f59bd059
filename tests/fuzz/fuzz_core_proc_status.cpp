// The process-status reader over any file. Input: a stretch byte, a repeat
// byte, then the file. Every '@' stands for stretch x 64 'x' characters and
// the file is repeated (repeat % 64) + 1 times, so small saved inputs reach
// lines far longer than a line buffer and files of many lines. Against a
// plain model (the file split at '\n' into whole lines, each read up to a
// NUL; a field's line at its position when it carries the label, else the
// first line with the label): success exactly when the model finds and
// parses every field, then the same record, its name terminated.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../core/vlibi_proc_status.h"

namespace {

std::string gFile;

void remove_file(void) { unlink(gFile.c_str()); }

const std::string *find_line(const std::vector<std::string> &lines, size_t pos, const std::string &label) {
    if (pos < lines.size() && lines[pos].compare(0, label.size(), label) == 0) return &lines[pos];
    for (const std::string &l : lines) {
        if (l.compare(0, label.size(), label) == 0) return &l;
    }
    return nullptr;
}

bool model(const std::string &text, VLIBC_PROC_INFO *pOut) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::string line = text.substr(start, end - start);
        lines.push_back(line.substr(0, line.find('\0')));
        start = end;
    }
    const std::string *name = find_line(lines, 0, "Name:"), *state = find_line(lines, 1, "State:"),
                      *ppid = find_line(lines, 4, "PPid:"), *uid = find_line(lines, 6, "Uid:"),
                      *gid = find_line(lines, 7, "Gid:");
    if (!name || !state || !ppid || !uid || !gid) return false;
    char st = 0;
    if (sscanf(name->c_str(), "Name:\t%15s", pOut->szName) != 1 || sscanf(state->c_str(), "State:\t%c", &st) != 1 ||
        sscanf(ppid->c_str(), "PPid:\t%d", &pOut->ppid) != 1 ||
        sscanf(uid->c_str(), "Uid:\t%d\t%d\t%*d\t%*d", &pOut->uid, &pOut->euid) != 2 ||
        sscanf(gid->c_str(), "Gid:\t%d\t%d\t%*d\t%*d", &pOut->gid, &pOut->egid) != 2) {
        return false;
    }
    pOut->state = static_cast<unsigned char>(st);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    if (gFile.empty()) {
        gFile = "/tmp/fuzz_proc_status_" + std::to_string(getpid());
        atexit(remove_file);
    }
    size_t stretch = data[0] * 64u, repeat = data[1] % 64u + 1;
    std::string one;
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == '@') {
            one.append(stretch, 'x');
        } else {
            one += static_cast<char>(data[i]);
        }
    }
    std::string text;
    for (size_t i = 0; i < repeat; ++i)
        text += one;
    // /tmp is everyone's: the file is made afresh, never written through a
    // planted link.
    unlink(gFile.c_str());
    int fd = open(gFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *fp = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fp == nullptr || fwrite(text.data(), 1, text.size(), fp) != text.size() || fclose(fp) != 0) abort();

    VLIBC_PROC_INFO want = {};
    want.pid = 42;
    bool ok = model(text, &want);
    VLIBC_PROC_INFO *got = nullptr;
    int rc = VLIBIProcStatusRead(gFile.c_str(), 42, &got);
    if (rc != (ok ? 0 : -1)) abort();
    if (!ok) {
        if (got != nullptr) abort();
        return 0;
    }
    if (got == nullptr || strnlen(got->szName, sizeof(got->szName)) == sizeof(got->szName) ||
        memcmp(got, &want, sizeof(want)) != 0) {
        abort();
    }
    VLIBCProcInfoFree(got);
    return 0;
}
