/*
 * Empties the log, as opening for writing truncates it; a null path or failed open still returns
 * 0.
 */
#include <cstdio>
#include <unistd.h>

#include "vlibc_error.h"

int VLIBCErrorLogClear(const char *path) {
    if (nullptr == path) return 0;
    FILE *fp = fopen(path, "we");
    if (nullptr == fp) return 0;
    (void)fflush(fp);
    fsync(fileno(fp));
    return fclose(fp) == 0 ? 0 : -1;
}
