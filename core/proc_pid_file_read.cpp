#include <cstdio>

#include "vlibc_guard.h"
#include "vlibc_exec.h"
#include "vlibi_line_edit.h"

int VLIBCProcPidFileRead(const char *szPidFile) {
    if (nullptr == szPidFile) return -1;
    VLIBCFileGuard in(fopen(szPidFile, "re"));
    if (nullptr == in.fp) return -1;
    unsigned pid = 0;
    if (1 != fscanf(in.fp, "%u\n", &pid)) return 0;
    return static_cast<int>(pid);
}
