// The pid-file and "/tmp/<key>.tmp" readers. The input is the file. The pid
// reader returns a pid (1 and up) or 0 for anything else, never -1 for a
// file that exists (a negative "pid" would be signalled as a process
// group); the tmp reader returns 0 with a terminated value of at most the
// buffer, without its newline.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vlibc_exec.h"
#include "vlibc_file.h"

namespace {

std::string gPidFile, gKey, gTmpFile;

void remove_files(void) {
    unlink(gPidFile.c_str());
    unlink(gTmpFile.c_str());
}

void write_file(const std::string &path, const uint8_t *data, size_t size) {
    // /tmp is everyone's: whatever is at the name goes, and the file is
    // made afresh, so a planted link is never written through.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *fp = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!fp) {
        abort();
    }
    if (size && fwrite(data, 1, size, fp) != size) {
        abort();
    }
    fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (gPidFile.empty()) {
        gKey = "fuzz_pid_" + std::to_string(getpid()) + ".tmp";
        gPidFile = "/tmp/fuzz_pid_" + std::to_string(getpid()) + ".pid";
        gTmpFile = "/tmp/" + gKey;
        atexit(remove_files);
    }
    write_file(gPidFile, data, size);
    int pid = VLIBCProcPidFileRead(gPidFile.c_str());
    if (pid < 0) {
        abort();
    }

    write_file(gTmpFile, data, size);
    char buf[64];
    memset(buf, 'x', sizeof(buf));
    if (VLIBCConfInfoGetKeyValFromTmp(gKey.c_str(), buf, sizeof(buf)) != 0) {
        abort();
    }
    size_t n = strnlen(buf, sizeof(buf));
    if (n == sizeof(buf) || memchr(buf, '\n', n) != nullptr) {
        abort();
    }
    return 0;
}
