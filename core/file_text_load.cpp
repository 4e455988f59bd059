/*
 * Reads a whole file into a malloc'd, NUL-terminated buffer that VLIBC_FILE_TEXT owns and frees
 * without disturbing errno. With VLIBC_TEXT_REGULAR only a regular file is opened; otherwise
 * anything but a directory is accepted. The stat of the opened file can be returned through pSt.
 */
#include "vlibc_file_text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_io.h"
#include "vlibc_log.h"

VLIBC_FILE_TEXT::~VLIBC_FILE_TEXT() {
    int saved = errno;
    free(p);
    errno = saved;
}

int VLIBCFileTextLoad(const char *szPath, VLIBC_FILE_TEXT *pText, unsigned flags, struct stat *pSt) {
    struct stat st;
    int fd = -1;
    if (0 != (flags & VLIBC_TEXT_REGULAR)) {
        fd = VLIBCFileOpenChecked(AT_FDCWD, szPath, O_RDONLY, 0, S_IFREG, 0, &st);
    } else {
        fd = open(szPath, O_RDONLY | O_CLOEXEC);
        int err = 0;
        // The errno is kept in err so that close cannot replace it before it is restored.
        if (fd >= 0 && 0 != fstat(fd, &st)) {
            err = errno;
        } else if (fd >= 0 && S_ISDIR(st.st_mode)) {
            err = EISDIR;
        }
        if (0 != err) {
            close(fd);
            fd = -1;
            errno = err;
        }
    }
    if (fd < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    size_t cap = 4096;
    size_t n = 0;
    // One byte beyond cap is always allocated for the NUL written after the loop.
    char *p = static_cast<char *>(malloc(cap + 1));
    for (;;) {
        if (nullptr == p) {
            close(fd);
            errno = ENOMEM;
            VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        // A full buffer grows before the next read: after 4096 bytes, cap becomes 8192 and 8193
        // bytes are allocated.
        if (n == cap) {
            cap *= 2;
            char *q = static_cast<char *>(realloc(p, cap + 1));
            // On failure the old buffer is freed and p becomes null, which the next pass reports
            // as out of memory.
            if (nullptr == q) free(p);
            p = q;
            continue;
        }
        ssize_t got = read(fd, p + n, cap - n);
        if (got < 0 && EINTR == errno) continue;
        if (got < 0) {
            int err = errno;
            free(p);
            close(fd);
            errno = err;
            VLIBC_SET_ERR(VLIBC_ERR_READ);
            return -1;
        }
        if (0 == got) break;
        n += static_cast<size_t>(got);
    }
    close(fd);
    p[n] = '\0';
    if (nullptr != pSt) *pSt = st;
    // The old text is freed only once the new one is complete, so a failed load leaves pText as it
    // was.
    free(pText->p);
    pText->p = p;
    pText->n = n;
    return 0;
}
