// The checksum of a file or partition as the system's cksum tool gives it:
// the two words of its first line, the CRC and the length.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "updt_boot_run.h"
#include "updt_patch.h"
#include "vlibc_log.h"

namespace {

const char kCksumProg[] = "/usr/bin/cksum";

enum : uint32_t { CKSUM_LINE_SIZE = 128 };

}  // namespace

int UPDTGetChecksum(const char *szPath, char *szCrc, char *szLength) {
    if (szPath == nullptr || szCrc == nullptr || szLength == nullptr) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath ? szPath : "(null)");
        return -1;
    }
    szCrc[0] = '\0';
    szLength[0] = '\0';
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    const char *argv[] = {kCksumProg, szPath, nullptr};
    pid_t pid = UPDTBootSpawn(argv, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    FILE *fp = fdopen(fds[0], "r");
    if (fp == nullptr) {
        close(fds[0]);
        UPDTBootWait(pid);
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    char szLine[CKSUM_LINE_SIZE];
    if (fgets(szLine, sizeof(szLine), fp) != nullptr) {
        if (sscanf(szLine, "%15s %15s", szCrc, szLength) < 2) {
            // Only whole pairs count: a half answer is no answer.
            szCrc[0] = '\0';
            szLength[0] = '\0';
        }
    }
    // Drain so the child never blocks on a full pipe.
    while (fgets(szLine, sizeof(szLine), fp) != nullptr) {
    }
    (void)fclose(fp);
    int status = UPDTBootWait(pid);
    // A tool that failed (a read error on the device, say) or printed no
    // whole pair has given no checksum: two empty ones would compare equal.
    if (status != 0 || szCrc[0] == '\0') {
        szCrc[0] = '\0';
        szLength[0] = '\0';
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    return 0;
}
