// The checksum of a file or partition as the system's cksum tool gives it:
// the two words of its first line, the CRC and the length. The tool reads a
// path (a device node of our own) or, for a file we already hold open, that
// descriptor as its standard input, so the bytes summed are the ones we
// opened and checked, whatever the name points at by now.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "updt_patch.h"
#include "vlibc_exec.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

const char kCksumProg[] = "/usr/bin/cksum";

// The tool prints one short line ("CRC LENGTH [NAME]"); anything longer
// than this is not its answer.
enum : uint32_t { CKSUM_OUTPUT_MAX = 1024, CKSUM_DRAIN_CHUNK = 4096 };

// Runs argv with standard input on fdIn (-1: none) and reads its words.
// Returns 0 or -1 (logged with szWhat, both words empty).
int checksum_run(const char *const argv[], int fdIn, const char *szWhat, char *szCrc, char *szLength) {
    szCrc[0] = '\0';
    szLength[0] = '\0';
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szWhat);
        return -1;
    }
    VLIBCFdGuard readEnd(fds[0]);
    VLIBCFdGuard writeEnd(fds[1]);
    VLIBC_SPAWN spawn = {.szProg = kCksumProg, .argv = argv, .fdIn = fdIn, .fdOut = writeEnd.fd};
    VLIBC_CHILD child;
    int rc = VLIBCSpawn(&spawn, &child);
    writeEnd.reset();
    if (rc < 0) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szWhat);
        return -1;
    }
    char out[CKSUM_OUTPUT_MAX + 1];
    ssize_t got = VLIBCReadFull(readEnd.fd, out, CKSUM_OUTPUT_MAX);
    bool whole = got >= 0 && static_cast<size_t>(got) < CKSUM_OUTPUT_MAX;
    if (got == static_cast<ssize_t>(CKSUM_OUTPUT_MAX)) {
        // Drain so the child never blocks on a full pipe; such an answer is
        // refused below.
        char sink[CKSUM_DRAIN_CHUNK];
        while (VLIBCReadFull(readEnd.fd, sink, sizeof(sink)) == static_cast<ssize_t>(sizeof(sink))) {
        }
    }
    int status = VLIBCChildWait(&child);
    // A tool that failed (a read error on the device, say) or printed no
    // whole pair has given no checksum: two empty ones would compare equal.
    if (!whole || status != 0 || UPDTParseChecksumOutput(out, static_cast<size_t>(got), szCrc, szLength) != 0) {
        szCrc[0] = '\0';
        szLength[0] = '\0';
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szWhat);
        return -1;
    }
    return 0;
}

// One word of the line: the run of non-blank bytes at *pp, which moves past
// it. Returns false when there is none or it does not fit the word buffer.
bool take_word(const char **pp, const char *end, char *szWord) {
    const char *p = *pp;
    while (p < end && (isspace(static_cast<unsigned char>(*p)) != 0)) {
        ++p;
    }
    const char *start = p;
    while (p < end && (isspace(static_cast<unsigned char>(*p)) == 0)) {
        ++p;
    }
    size_t n = static_cast<size_t>(p - start);
    if (n == 0 || n >= UPDT_CKSUM_WORD_SIZE) {
        return false;
    }
    memcpy(szWord, start, n);
    szWord[n] = '\0';
    *pp = p;
    return true;
}

}  // namespace

int UPDTParseChecksumOutput(const char *szText, size_t cbText, char *szCrc, char *szLength) {
    if (szCrc == nullptr || szLength == nullptr) {
        return -1;
    }
    szCrc[0] = '\0';
    szLength[0] = '\0';
    if (szText == nullptr) {
        return -1;
    }
    // Only the first line counts, and a NUL ends the text as it ends a line.
    const char *end = szText;
    while (end < szText + cbText && *end != '\n' && *end != '\0') {
        ++end;
    }
    const char *p = szText;
    char crc[UPDT_CKSUM_WORD_SIZE], length[UPDT_CKSUM_WORD_SIZE];
    // A word too long for its buffer is no word: cut, it would compare
    // equal to another that was cut the same way.
    if (!take_word(&p, end, crc) || !take_word(&p, end, length)) {
        return -1;
    }
    memcpy(szCrc, crc, sizeof(crc));
    memcpy(szLength, length, sizeof(length));
    return 0;
}

int UPDTGetChecksum(const char *szPath, char *szCrc, char *szLength) {
    if (szPath == nullptr || szCrc == nullptr || szLength == nullptr) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szPath ? szPath : "(null)");
        return -1;
    }
    const char *argv[] = {kCksumProg, szPath, nullptr};
    return checksum_run(argv, -1, szPath, szCrc, szLength);
}

int UPDTGetChecksumFd(int fd, const char *szName, char *szCrc, char *szLength) {
    const char *szWhat = szName != nullptr ? szName : "(null)";
    if (fd < 0 || szCrc == nullptr || szLength == nullptr) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szWhat);
        return -1;
    }
    // From the first byte, wherever an earlier reader left the offset.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        VLOG(LOG_ERR, "Fail to get checksum of %s\n", szWhat);
        return -1;
    }
    const char *argv[] = {kCksumProg, nullptr};
    return checksum_run(argv, fd, szWhat, szCrc, szLength);
}
