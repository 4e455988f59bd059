// Bounded formatting: refuse what does not fit rather than cut it.
#include "updt_format.h"

#include <cstdarg>
#include <cstdio>

int UPDTFormat(char *szOut, size_t cbOut, const char *szFmt, ...) {
    if (szOut == nullptr || cbOut == 0) {
        return -1;
    }
    va_list ap;
    va_start(ap, szFmt);
    int n = vsnprintf(szOut, cbOut, szFmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= cbOut) {
        szOut[0] = '\0';
        return -1;
    }
    return 0;
}
