// Small helpers of the update driver's units: bounded formatting that
// refuses to cut, quoted path words for the few shell commands, and the
// number conversions of the version files.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    UPDT_WORK_PATH_SIZE = 4096,  // work paths of the staging
    UPDT_CMD_SIZE = 4096,        // command lines with inserted paths
    UPDT_PATH_SIZE = 1024,       // paths below a root or the package directory
};

// snprintf into szOut (cbOut bytes). Returns 0; -1 when the result does not
// fit (szOut is then empty) or formatting fails.
int UPDTFormat(char *szOut, size_t cbOut, const char *szFmt, ...) __attribute__((format(printf, 3, 4)));

// Formats a path with szFmt and writes it as one single-quoted shell word
// into szOut. Returns 0; -1 when the path or its quoted form does not fit.
int UPDTQuotePath(char *szOut, size_t cbOut, const char *szFmt, ...) __attribute__((format(printf, 3, 4)));

// Decimal text as a 32-bit number, atoi style: optional blanks and sign,
// digits up to the first other character; 0 when there are no digits.
// Values past the 32-bit range saturate.
int32_t UPDTDecimal32(const char *sz);

// Decimal text as a signed 64-bit number, the same way. Returns 0 and the
// value in *pValue; -1 when the value does not fit 64 bits.
int UPDTDecimal64(const char *sz, int64_t *pValue);

// Exit status of a wait status from UPDTShellRun: status / 256 modulo 256, as the logs
// show it; 128 + signal for a command killed by a signal; -1 when the shell
// could not be started.
int UPDTShellStatus(int status);
