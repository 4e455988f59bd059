// Shared helpers of the update driver's units.
#include "updt_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

#include "vlibc_shell.h"

int UPDTFormat(char *szOut, size_t cbOut, const char *szFmt, ...)
{
    if (!szOut || cbOut == 0) {
        return -1;
    }
    va_list ap;
    va_start(ap, szFmt);
    int n = vsnprintf(szOut, cbOut, szFmt, ap);
    va_end(ap);
    // vsnprintf reports the full length it wanted, so n equal to cbOut or more means a cut:
    // "abcdefgh" into 8 bytes gives n 8 and is refused.
    if (n < 0 || (size_t)n >= cbOut) {
        szOut[0] = '\0';
        return -1;
    }
    return 0;
}

int UPDTQuotePath(char *szOut, size_t cbOut, const char *szFmt, ...)
{
    if (!szOut || cbOut == 0) {
        return -1;
    }
    // The path is built whole first, so one of 4096 bytes or more fails before any quoting.
    char szPath[UPDT_WORK_PATH_SIZE];
    va_list ap;
    va_start(ap, szFmt);
    int n = vsnprintf(szPath, sizeof(szPath), szFmt, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= sizeof(szPath)) {
        szOut[0] = '\0';
        return -1;
    }
    return VLIBCShellQuote(szPath, szOut, cbOut) < 0 ? -1 : 0;
}

namespace {

// Shared scan: blanks, sign, digits. Returns -1 on 64-bit overflow.
int scan_decimal(const char *sz, int64_t *pValue)
{
    *pValue = 0;
    if (!sz) {
        return 0;
    }
    while (*sz == ' ' || *sz == '\t' || *sz == '\n' || *sz == '\r' || *sz == '\f' || *sz == '\v') {
        ++sz;
    }
    int negative = 0;
    if (*sz == '+' || *sz == '-') {
        negative = *sz == '-';
        ++sz;
    }
    int64_t value = 0;
    for (; *sz >= '0' && *sz <= '9'; ++sz) {
        int digit = *sz - '0';
        // Checks value * 10 + digit <= INT64_MAX without overflowing: after 922337203685477580 the
        // digit 8 exceeds (INT64_MAX - 8) / 10 and fails.
        if (value > (INT64_MAX - digit) / 10) {
            return -1;
        }
        value = value * 10 + digit;
    }
    *pValue = negative ? -value : value;
    return 0;
}

}  // namespace

int32_t UPDTDecimal32(const char *sz)
{
    int64_t value = 0;
    if (scan_decimal(sz, &value) != 0) {
        // On 64-bit overflow the result saturates toward the sign of the text.
        return (sz && sz[strspn(sz, " \t")] == '-') ? INT32_MIN : INT32_MAX;
    }
    // For example "3000000000" scans fine in 64 bits and saturates to INT32_MAX.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return (int32_t)value;
}

int UPDTDecimal64(const char *sz, int64_t *pValue)
{
    int64_t value = 0;
    if (scan_decimal(sz, &value) != 0) {
        return -1;
    }
    if (pValue) {
        *pValue = value;
    }
    return 0;
}

int UPDTShellStatus(int status)
{
    // -1 is passed through as it is, before any decoding.
    if (status == -1) {
        return -1;
    }
    // A command killed by a signal did not finish: report it the way the
    // shell does (128 + signal) instead of the 0 that status / 256 gives.
    if (WIFSIGNALED(status)) {
        // SIGKILL (9) gives 137.
        return 128 + WTERMSIG(status);
    }
    // A normal exit with code 3 arrives as 768 and gives 3.
    return (status / 256) % 256;
}
