// Verification of a directory against its "checksum.vexo": per listed file
// the checksum program's two words, the size and a 4-byte sample, and an
// optional trailer line with the totals of the size, position and sample
// columns.
//
// The file names come from the checksum file itself: a name that would leave
// the directory is refused, and each file is opened once, without following
// a link. The checksum words ("cksum -o 3") are computed in this process.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_patch.h"
#include "vexo_cksum_sample.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

enum : uint32_t {
    CKSUM_LINE_SIZE = 512,
    CKSUM_WORD_SIZE = 16,
    CKSUM_NAME_SIZE = 256,
    CKSUM_PATH_SIZE = 1024,
    CKSUM_SAMPLE_BYTES = 4,
    CKSUM_CHUNK = 64 * 1024,
};

const char kTrailerKey[] = "Vexocksum";

// Strict decimal: the whole word must be the number.
bool parse_ll(const char *sz, long long *out) {
    if (sz == nullptr || *sz == '\0') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(sz, &end, 10);
    if (errno != 0 || end == sz || *end != '\0') {
        return false;
    }
    *out = v;
    return true;
}

// The ISO/IEC 8802-3 CRC-32 (reflected 0xEDB88320), the one "cksum -o 3"
// prints.
uint32_t crc32_update(uint32_t crc, const uint8_t *p, size_t n) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) != 0u ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            }
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc = table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

// Prints the two words into their buffers. Returns 0, or the result code
// of a failed checksum command when either does not fit.
int put_words(char *szW1, size_t cbW1, uint32_t w1, char *szW2, size_t cbW2, uint64_t w2) {
    int a = snprintf(szW1, cbW1, "%" PRIu32, w1);
    int b = snprintf(szW2, cbW2, "%" PRIu64, w2);
    if (a < 0 || static_cast<size_t>(a) >= cbW1 || b < 0 || static_cast<size_t>(b) >= cbW2) {
        return VEXO_CKSUM_ERR_COMMAND;
    }
    return 0;
}

// The two words "cksum -o 3" gives for one entry, computed here: a
// checksum list of thousands of records must not start a process for each.
// Devices and FIFOs give "0 0", a link "0 <length of its target name>".
// Returns 0, or the result code.
int entry_words(const char *szPath, const struct stat *st, char *szW1, size_t cbW1, char *szW2, size_t cbW2) {
    if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode) || S_ISFIFO(st->st_mode)) {
        return put_words(szW1, cbW1, 0, szW2, cbW2, 0);
    }
    if (S_ISLNK(st->st_mode)) {
        return put_words(szW1, cbW1, 0, szW2, cbW2, static_cast<uint64_t>(st->st_size));
    }
    // Opened once, without following a link and without blocking, and only
    // what was looked at: a name swapped meanwhile is a failure.
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return VEXO_CKSUM_ERR_COMMAND;
    }
    VLIBCFdGuard guard(fd);
    struct stat now;
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st->st_ino || now.st_dev != st->st_dev) {
        return VEXO_CKSUM_ERR_COMMAND;
    }
    static uint8_t buf[CKSUM_CHUNK];
    uint32_t crc = 0;
    uint64_t count = 0;
    for (;;) {
        ssize_t n = VLIBCReadFull(fd, buf, sizeof(buf));
        if (n < 0) {
            return VEXO_CKSUM_ERR_COMMAND;
        }
        crc = crc32_update(crc, buf, static_cast<size_t>(n));
        count += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < sizeof(buf)) {
            break;
        }
    }
    return put_words(szW1, cbW1, crc, szW2, cbW2, count);
}

// A record's name is a file of the directory: an absolute name or one
// with a "." or ".." component would check something else.
bool name_is_inside(const char *szName) {
    if (szName[0] == '/') {
        return false;
    }
    for (const char *p = szName; *p != '\0';) {
        size_t n = strcspn(p, "/");
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.') || n == 0) {
            return false;
        }
        p += n;
        if (*p == '/') {
            ++p;
        }
    }
    return true;
}

// Adds v to *pTotal; false when the total would leave 64 bits (such totals
// cannot be right and must not wrap into a match).
bool add_total(long long *pTotal, long long v) { return !__builtin_add_overflow(*pTotal, v, pTotal); }

// One record line: 0 when the file matches, else the result code.
int verify_record(const char *szDir, const char *szLine, long long *pSize, long long *pPos, long long *pSum) {
    char f1[CKSUM_WORD_SIZE], f2[CKSUM_WORD_SIZE], f3[CKSUM_NAME_SIZE], f4[CKSUM_WORD_SIZE], f5[CKSUM_WORD_SIZE];
    if (sscanf(szLine, "%15s %15s %255s %15s %15s", f1, f2, f3, f4, f5) != 5) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    long long size2 = 0, pos4 = 0, sum5 = 0;
    if (!parse_ll(f2, &size2) || !parse_ll(f4, &pos4) || !parse_ll(f5, &sum5) || !name_is_inside(f3)) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    char szPath[CKSUM_PATH_SIZE];
    int n = snprintf(szPath, sizeof(szPath), "%s/%s", szDir, f3);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szPath)) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    struct stat st;
    if (lstat(szPath, &st) < 0) {
        return VEXO_CKSUM_ERR_STAT;
    }
    char w1[CKSUM_WORD_SIZE * 2], w2[CKSUM_WORD_SIZE * 2];
    int rc = entry_words(szPath, &st, w1, sizeof(w1), w2, sizeof(w2));
    if (rc != 0) {
        return rc;
    }
    int64_t pos = pos4, sum = 0, size = 0;
    rc = VEXOCksumSample(szPath, &pos, &sum, &size);
    if (rc != 0) {
        return rc;
    }
    if (sum != sum5 || size != size2 || strcmp(w1, f1) != 0 || strcmp(w2, f2) != 0) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    if (!add_total(pSize, size2) || !add_total(pPos, pos4) || !add_total(pSum, sum5)) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    return 0;
}

}  // namespace

int VEXOCksumSample(const char *szPath, int64_t *pllPosition, int64_t *pllSum, int64_t *pllSize) {
    if (szPath == nullptr || pllPosition == nullptr || pllSum == nullptr || pllSize == nullptr) {
        return VEXO_CKSUM_ERR_STAT;
    }
    struct stat st;
    if (lstat(szPath, &st) < 0) {
        return VEXO_CKSUM_ERR_STAT;
    }
    if (S_ISCHR(st.st_mode)) {
        *pllSize = 0;
        *pllSum = VEXO_CKSUM_SAMPLE_CHRDEV;
        return 0;
    }
    if (S_ISBLK(st.st_mode)) {
        *pllSize = 0;
        *pllSum = VEXO_CKSUM_SAMPLE_BLKDEV;
        return 0;
    }
    if (S_ISFIFO(st.st_mode)) {
        *pllSize = 0;
        *pllSum = VEXO_CKSUM_SAMPLE_FIFO;
        return 0;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        *pllSize = 0;
        *pllSum = VEXO_CKSUM_SAMPLE_EMPTY;
        return 0;
    }
    int64_t size = st.st_size;
    *pllSize = size;
    int64_t offset;
    if (*pllPosition < 0) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof(r), 0) != static_cast<ssize_t>(sizeof(r))) {
            r = static_cast<uint32_t>(getpid());
        }
        offset = size > 0 ? static_cast<int64_t>(r % static_cast<uint64_t>(size)) : 0;
        *pllPosition = size + offset;
    } else {
        offset = *pllPosition - size;
    }
    if (offset < 0) {
        return VEXO_CKSUM_ERR_POSITION;
    }
    if (S_ISLNK(st.st_mode)) {
        *pllSum = offset;
        return 0;
    }
    // Opened without blocking and checked to be the file looked at: a name
    // swapped for a FIFO meanwhile must not stall the verification.
    VLIBCFdGuard fd(open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now;
    if (fd.fd < 0 || fstat(fd.fd, &now) != 0 || (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT) ||
        now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        return VEXO_CKSUM_ERR_OPEN;
    }
    if (offset + static_cast<int64_t>(CKSUM_SAMPLE_BYTES) > size) {
        if (offset > 3) {
            offset -= CKSUM_SAMPLE_BYTES;
        } else {
            offset = size > 3 ? size - static_cast<int64_t>(CKSUM_SAMPLE_BYTES) : 0;
        }
    }
    if (lseek(fd.fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
        return VEXO_CKSUM_ERR_SEEK;
    }
    uint8_t buf[CKSUM_SAMPLE_BYTES];
    size_t want = size < static_cast<int64_t>(CKSUM_SAMPLE_BYTES) ? static_cast<size_t>(size)
                                                                  : static_cast<size_t>(CKSUM_SAMPLE_BYTES);
    ssize_t got = VLIBCReadFull(fd.fd, buf, want);
    if (got < 0 || static_cast<size_t>(got) < want) {
        return VEXO_CKSUM_ERR_READ;
    }
    int64_t sum = 0;
    for (size_t i = 0; i < want; ++i) {
        sum += buf[i];
    }
    *pllSum = sum;
    return 0;
}

int VEXOCksumVerify(const char *szDir) {
    if (szDir == nullptr || szDir[0] == '\0') {
        return VEXO_CKSUM_ERR_NO_DIR;
    }
    char szFile[CKSUM_PATH_SIZE];
    int n = snprintf(szFile, sizeof(szFile), "%s/%s", szDir, UPDT_CKSUM_FILE);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szFile)) {
        return VEXO_CKSUM_ERR_OPEN;
    }
    // Not through a link, not blocking on a FIFO: a regular file or nothing.
    VLIBCFileGuard fp;
    VLIBCFdGuard fd(VLIBCFileOpenChecked(AT_FDCWD, szFile, O_RDONLY, 0, S_IFREG, 0, nullptr));
    if (fd.fd >= 0) {
        fp.fp = fdopen(fd.fd, "r");
    }
    if (fp.fp == nullptr) {
        return VEXO_CKSUM_ERR_OPEN;
    }
    fd.release();
    long long totalSize = 0, totalPos = 0, totalSum = 0;
    bool verified = false;
    int result = -1;
    char szLine[CKSUM_LINE_SIZE];
    while (result < 0 && fgets(szLine, sizeof(szLine), fp.fp) != nullptr) {
        if (szLine[0] == '\n' || szLine[0] == '\0' || (szLine[0] == '\r' && szLine[1] == '\n')) {
            result = VEXO_CKSUM_ERR_MISMATCH;
            break;
        }
        if (szLine[0] == '#') {
            char key[CKSUM_WORD_SIZE], a[CKSUM_WORD_SIZE + 8], b[CKSUM_WORD_SIZE + 8], c[CKSUM_WORD_SIZE + 8];
            long long va = 0, vb = 0, vc = 0;
            if (sscanf(szLine + 1, "%15s %23s %23s %23s", key, a, b, c) != 4 || strcmp(key, kTrailerKey) != 0 ||
                !parse_ll(a, &va) || !parse_ll(b, &vb) || !parse_ll(c, &vc) || va != totalSize || vb != totalPos ||
                vc != totalSum) {
                result = VEXO_CKSUM_ERR_MISMATCH;
                break;
            }
            // A matching trailer ends the list.
            result = verified ? 0 : VEXO_CKSUM_ERR_MISMATCH;
            break;
        }
        int rc = verify_record(szDir, szLine, &totalSize, &totalPos, &totalSum);
        if (rc != 0) {
            result = rc;
            break;
        }
        verified = true;
    }
    if (result < 0) {
        result = verified ? 0 : VEXO_CKSUM_ERR_MISMATCH;
    }
    return result;
}

int VEXOCksumVerifyRecord(const char *szDir, const char *szLine) {
    if (szDir == nullptr || szDir[0] == '\0') {
        return VEXO_CKSUM_ERR_NO_DIR;
    }
    if (szLine == nullptr) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    long long totalSize = 0, totalPos = 0, totalSum = 0;
    return verify_record(szDir, szLine, &totalSize, &totalPos, &totalSum);
}
