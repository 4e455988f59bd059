// Bounded formatting for the updater's units: a path or command that does
// not fit is refused instead of cut, and the quoted path words that the few
// remaining shell commands take.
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
