// cksum: checksum and count the bytes of files, as the classic BSD tool.
//
//   cksum [-o 1|2|3] [FILE]...
//
// Without -o: the POSIX CRC (polynomial 0x04C11DB7, length appended, result
// inverted). -o 1: the historic BSD sum with 1 KB blocks. -o 2: the System V
// sum with 512-byte blocks. -o 3: the ISO/IEC 8802-3 CRC-32 (the one zlib
// computes). Each file prints "VALUE COUNT NAME" (no NAME for standard
// input), all decimal; COUNT is the byte count except for -o 1 and -o 2,
// where it is the block count. The disk boot partition's checksum file and
// the updater's image comparison both depend on this exact output.

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr size_t kChunk = 64 * 1024;

enum class Algo { Posix, Bsd, SysV, Iso };

struct Sum {
    uint32_t crc = 0;       // running CRC or sum
    uint64_t length = 0;    // bytes seen
};

uint32_t g_posix_table[256];

void posix_table_init() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        g_posix_table[i] = c;
    }
}

void posix_update(uint32_t *crc, const unsigned char *p, size_t n) {
    uint32_t c = *crc;
    for (size_t i = 0; i < n; ++i) c = (c << 8) ^ g_posix_table[((c >> 24) ^ p[i]) & 0xFF];
    *crc = c;
}

uint32_t posix_finish(uint32_t crc, uint64_t length) {
    unsigned char b;
    for (uint64_t len = length; len != 0; len >>= 8) {
        b = (unsigned char)(len & 0xFF);
        posix_update(&crc, &b, 1);
    }
    return ~crc;
}

void update(Algo algo, Sum *s, const unsigned char *p, size_t n) {
    switch (algo) {
    case Algo::Posix:
        posix_update(&s->crc, p, n);
        break;
    case Algo::Bsd:
        for (size_t i = 0; i < n; ++i) {
            s->crc = ((s->crc >> 1) + ((s->crc & 1) << 15)) & 0xFFFF;
            s->crc = (s->crc + p[i]) & 0xFFFF;
        }
        break;
    case Algo::SysV:
        for (size_t i = 0; i < n; ++i) s->crc += p[i];
        break;
    case Algo::Iso:
        s->crc = (uint32_t)crc32_z(s->crc, p, n);
        break;
    }
    s->length += n;
}

// Returns 0, or -1 with errno set.
int sum_fd(int fd, Algo algo, Sum *s) {
    static unsigned char buf[kChunk];
    if (algo == Algo::Iso) s->crc = (uint32_t)crc32_z(0, nullptr, 0);
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        update(algo, s, buf, (size_t)n);
    }
}

void print(Algo algo, const Sum &s, const char *name) {
    uint64_t count = s.length;
    uint32_t value = s.crc;
    switch (algo) {
    case Algo::Posix:
        value = posix_finish(s.crc, s.length);
        break;
    case Algo::Bsd:
        count = (s.length + 1023) / 1024;
        break;
    case Algo::SysV: {
        uint32_t r = (s.crc & 0xFFFF) + (s.crc >> 16);
        value = (r & 0xFFFF) + (r >> 16);
        count = (s.length + 511) / 512;
        break;
    }
    case Algo::Iso:
        break;
    }
    if (name)
        printf("%" PRIu32 " %" PRIu64 " %s\n", value, count, name);
    else
        printf("%" PRIu32 " %" PRIu64 "\n", value, count);
}

void usage() { fputs("usage: cksum [-o 1 | 2 | 3] [file ...]\n", stderr); }

}  // namespace

int main(int argc, char **argv) {
    Algo algo = Algo::Posix;
    int opt;
    while ((opt = getopt(argc, argv, "o:")) != -1) {
        if (opt != 'o') {
            usage();
            return 1;
        }
        if (strcmp(optarg, "1") == 0)
            algo = Algo::Bsd;
        else if (strcmp(optarg, "2") == 0)
            algo = Algo::SysV;
        else if (strcmp(optarg, "3") == 0)
            algo = Algo::Iso;
        else {
            fprintf(stderr, "cksum: illegal argument to -o option\n");
            usage();
            return 1;
        }
    }
    posix_table_init();

    int status = 0;
    if (optind == argc) {
        Sum s;
        if (sum_fd(STDIN_FILENO, algo, &s) != 0) {
            fprintf(stderr, "cksum: stdin: %s\n", strerror(errno));
            return 1;
        }
        print(algo, s, nullptr);
    }
    for (int i = optind; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "cksum: %s: %s\n", argv[i], strerror(errno));
            status = 1;
            continue;
        }
        Sum s;
        int rc = sum_fd(fd, algo, &s);
        int saved = errno;
        close(fd);
        if (rc != 0) {
            fprintf(stderr, "cksum: %s: %s\n", argv[i], strerror(saved));
            status = 1;
            continue;
        }
        print(algo, s, argv[i]);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "cksum: write error: %s\n", strerror(errno));
        return 1;
    }
    return status;
}
