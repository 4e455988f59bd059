#include <cstdio>
#include <unistd.h>

#include "vlibc_exec.h"
#include "vlibc_io.h"

namespace {

int write_pid(FILE *out, void *) { return fprintf(out, "%u\n", static_cast<unsigned>(getpid())) < 0 ? -1 : 0; }

}  // namespace

int VLIBCProcPidFileWrite(const char *szPidFile) {
    if (nullptr == szPidFile) return -1;
    // Readers never see an empty or half-written pid file.
    return VLIBCFileRewrite(szPidFile, nullptr, write_pid, nullptr);
}
