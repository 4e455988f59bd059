// Verification of a directory against its "checksum.vexo": per listed file
// the checksum program's two words, the size and a 4-byte sample, and an
// optional trailer line with the totals of the size, position and sample
// columns.
//
// The file names come from the checksum file itself, so they only ever reach
// the checksum program as one argument, and its output goes to a scratch
// file this process created exclusively.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_boot_run.h"
#include "updt_patch.h"
#include "vexo_cksum_sample.h"
#include "vlibc_log.h"

namespace {

// CKSUM_WORD_SIZE matches the %15s limits of the scans: 15 characters and the terminator.
enum : uint32_t {
    CKSUM_LINE_SIZE = 512,
    CKSUM_WORD_SIZE = 16,
    CKSUM_NAME_SIZE = 256,
    CKSUM_PATH_SIZE = 1024,
    CKSUM_SAMPLE_BYTES = 4,
    CKSUM_ECHO_SIZE = 64,
};

// One scratch file serves every record: produce_words rewrites it and verify_record reads it right
// after, so these two steps must stay paired for each record.
const char kCksumTmp[] = "/tmp/cksum.tmp";
const char kCksumProg[] = "/usr/bin/cksum";
const char kTrailerKey[] = "Vexocksum";

// Strict decimal: the whole word must be the number.
bool parse_ll(const char *sz, long long *out) {
    if (sz == nullptr || *sz == '\0') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(sz, &end, 10);
    // Rejects "", "12x" and values out of the long long range (ERANGE).
    if (errno != 0 || end == sz || *end != '\0') {
        return false;
    }
    *out = v;
    return true;
}

// Writes the checksum words of one entry into the scratch file.
// Returns 0, or the result code.
int produce_words(const char *szPath, const struct stat *st) {
    int fd = UPDTBootScratchCreate(kCksumTmp);
    if (fd < 0) {
        return VEXO_CKSUM_ERR_OPEN;
    }
    int rc;
    // Devices and FIFOs are never read: their expected words are "0 0". A symbolic link's are 0
    // and the link's own size from lstat.
    if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode) || S_ISFIFO(st->st_mode)) {
        const char *argv[] = {"/bin/echo", "0 0", nullptr};
        rc = UPDTBootRun(argv, fd);
    } else if (S_ISLNK(st->st_mode)) {
        char szWords[CKSUM_ECHO_SIZE];
        snprintf(szWords, sizeof(szWords), "0 %ld", (long)st->st_size);
        const char *argv[] = {"/bin/echo", szWords, nullptr};
        rc = UPDTBootRun(argv, fd);
    } else {
        // Every other type goes to the checksum program, with its output in the scratch file.
        const char *argv[] = {kCksumProg, "-o", "3", szPath, nullptr};
        rc = UPDTBootRun(argv, fd);
    }
    close(fd);
    return rc == 0 ? 0 : VEXO_CKSUM_ERR_COMMAND;
}

// One record line: 0 when the file matches, else the result code.
int verify_record(const char *szDir, const char *szLine, long long *pSize, long long *pPos, long long *pSum) {
    char f1[CKSUM_WORD_SIZE], f2[CKSUM_WORD_SIZE], f3[CKSUM_NAME_SIZE], f4[CKSUM_WORD_SIZE], f5[CKSUM_WORD_SIZE];
    // A record is checksum word, size, name, sample position and sample sum, as in "123456 2048
    // bin/app 2100 517". Names cannot hold blanks and stop at 255 characters.
    if (sscanf(szLine, "%15s %15s %255s %15s %15s", f1, f2, f3, f4, f5) != 5) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    long long size2 = 0, pos4 = 0, sum5 = 0;
    if (!parse_ll(f2, &size2) || !parse_ll(f4, &pos4) || !parse_ll(f5, &sum5)) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    char szPath[CKSUM_PATH_SIZE];
    // A path cut short by the buffer counts as a mismatch, not as a different file.
    int n = snprintf(szPath, sizeof(szPath), "%s/%s", szDir, f3);
    if (n < 0 || (size_t)n >= sizeof(szPath)) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    struct stat st;
    // lstat looks at a link itself, matching how produce_words and the sample treat it.
    if (lstat(szPath, &st) < 0) {
        return VEXO_CKSUM_ERR_STAT;
    }
    int rc = produce_words(szPath, &st);
    if (rc != 0) {
        return rc;
    }
    // A stored position of zero or more replays the recorded sample: with size 2048, position 2100
    // reads at offset 52.
    int64_t pos = pos4, sum = 0, size = 0;
    rc = VEXOCksumSample(szPath, &pos, &sum, &size);
    if (rc != 0) {
        return rc;
    }
    if (sum != sum5 || size != size2) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    FILE *fp = fopen(kCksumTmp, "re");
    if (fp == nullptr) {
        return VEXO_CKSUM_ERR_OPEN;
    }
    char szWords[CKSUM_LINE_SIZE] = "";
    char *got = fgets(szWords, sizeof(szWords), fp);
    fclose(fp);
    char w1[CKSUM_WORD_SIZE] = "", w2[CKSUM_WORD_SIZE] = "";
    // The size field is checked twice: against the sample's size and against the program's second
    // word.
    if (got == nullptr || sscanf(szWords, "%15s %15s", w1, w2) != 2 || strcmp(w1, f1) != 0 || strcmp(w2, f2) != 0) {
        return VEXO_CKSUM_ERR_MISMATCH;
    }
    *pSize += size2;
    *pPos += pos4;
    *pSum += sum5;
    return 0;
}

}  // namespace

// The position encodes size plus offset, so a later check can recover the offset from the current
// size. A negative *pllPosition asks for a random offset, which is written back in that form.
int VEXOCksumSample(const char *szPath, int64_t *pllPosition, int64_t *pllSum, int64_t *pllSize) {
    if (szPath == nullptr || pllPosition == nullptr || pllSum == nullptr || pllSize == nullptr) {
        return VEXO_CKSUM_ERR_STAT;
    }
    struct stat st;
    if (lstat(szPath, &st) < 0) {
        return VEXO_CKSUM_ERR_STAT;
    }
    // Special files and empty regular files return fixed marker sums with size 0, without opening
    // anything.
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
        // If getrandom fails or returns fewer than four bytes, the process id is used instead.
        if (getrandom(&r, sizeof(r), 0) != (ssize_t)sizeof(r)) {
            r = (uint32_t)getpid();
        }
        offset = size > 0 ? (int64_t)(r % (uint64_t)size) : 0;
        *pllPosition = size + offset;
    } else {
        offset = *pllPosition - size;
    }
    // A position below the current size cannot be replayed: position 100 with size 200 gives
    // offset -100.
    if (offset < 0) {
        return VEXO_CKSUM_ERR_POSITION;
    }
    // For a symbolic link the offset itself is the sum, and nothing is read.
    if (S_ISLNK(st.st_mode)) {
        *pllSum = offset;
        return 0;
    }
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return VEXO_CKSUM_ERR_OPEN;
    }
    // Keeps the four-byte window inside the file: size 10 with offset 8 moves to 4; size 5 with
    // offset 2 moves to size - 4 = 1; files under four bytes start at 0.
    if (offset + (int64_t)CKSUM_SAMPLE_BYTES > size) {
        if (offset > 3) {
            offset -= CKSUM_SAMPLE_BYTES;
        } else {
            offset = size > 3 ? size - (int64_t)CKSUM_SAMPLE_BYTES : 0;
        }
    }
    if (lseek(fd, (off_t)offset, SEEK_SET) == (off_t)-1) {
        close(fd);
        return VEXO_CKSUM_ERR_SEEK;
    }
    uint8_t buf[CKSUM_SAMPLE_BYTES];
    // A file shorter than four bytes contributes all of its bytes.
    size_t want = size < (int64_t)CKSUM_SAMPLE_BYTES ? (size_t)size : (size_t)CKSUM_SAMPLE_BYTES;
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
    }
    close(fd);
    // Reaching end of file early is reported as a read error.
    if (got < want) {
        return VEXO_CKSUM_ERR_READ;
    }
    // The sample is the plain byte sum: bytes 1, 2, 3, 4 give 10.
    int64_t sum = 0;
    for (size_t i = 0; i < got; ++i) {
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
    if (n < 0 || (size_t)n >= sizeof(szFile)) {
        return VEXO_CKSUM_ERR_OPEN;
    }
    FILE *fp = fopen(szFile, "re");
    if (fp == nullptr) {
        return VEXO_CKSUM_ERR_OPEN;
    }
    long long totalSize = 0, totalPos = 0, totalSum = 0;
    bool verified = false;
    // result stays -1 while lines still need reading.
    int result = -1;
    char szLine[CKSUM_LINE_SIZE];
    while (result < 0 && fgets(szLine, sizeof(szLine), fp) != nullptr) {
        // An empty line is a mismatch, not the end of the list.
        if (szLine[0] == '\n' || szLine[0] == '\0' || (szLine[0] == '\r' && szLine[1] == '\n')) {
            result = VEXO_CKSUM_ERR_MISMATCH;
            break;
        }
        if (szLine[0] == '#') {
            char key[CKSUM_WORD_SIZE], a[CKSUM_WORD_SIZE + 8], b[CKSUM_WORD_SIZE + 8], c[CKSUM_WORD_SIZE + 8];
            long long va = 0, vb = 0, vc = 0;
            // The trailer reads "#Vexocksum <size> <position> <sum>" and must equal the totals of
            // the records above it.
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
    fclose(fp);
    // Without a trailer the list passes only when at least one record was verified, so an empty
    // checksum file fails.
    if (result < 0) {
        result = verified ? 0 : VEXO_CKSUM_ERR_MISMATCH;
    }
    return result;
}
