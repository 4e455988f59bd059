#include <cstdio>
#include <unistd.h>

#include "vlibc_log.h"

int VLIBCErrorLogSet(const char *path, const char *text) {
    if (nullptr == path || nullptr == text) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    FILE *fp = fopen(path, "a+e");
    if (nullptr == fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    // fputs, not fprintf: the text is data and a '%' in it stays a '%'.
    bool ok =
        fputs(text, fp) >= 0 && fputc('\n', fp) != EOF && fflush(fp) == 0 && 0 == ferror(fp) && fsync(fileno(fp)) == 0;
    if (fclose(fp) != 0) ok = false;
    if (!ok) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}
