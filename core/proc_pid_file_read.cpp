#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "vlibc_exec.h"
#include "vlibc_guard.h"
#include "vlibi_line_edit.h"

namespace {
enum : int { PID_LINE_SIZE = 64 };
}  // namespace

int VLIBCProcPidFileRead(const char *szPidFile) {
    if (nullptr == szPidFile) return -1;
    VLIBCFileGuard in(fopen(szPidFile, "re"));
    if (nullptr == in.fp) return -1;
    char line[PID_LINE_SIZE];
    if (nullptr == fgets(line, sizeof line, in.fp)) return 0;
    // Only a plain decimal that fits a pid: "%u" would take "-5" as
    // 4294967291, which as an int is negative, a process group to a caller
    // that signals it, and -1 would read as "no file".
    const char *p = line;
    while (' ' == *p || '\t' == *p)
        ++p;
    if (0 == isdigit(static_cast<unsigned char>(*p))) return 0;
    errno = 0;
    char *end = nullptr;
    unsigned long pid = strtoul(p, &end, 10);
    if (0 != errno || pid > static_cast<unsigned long>(INT_MAX)) return 0;
    return static_cast<int>(pid);
}
