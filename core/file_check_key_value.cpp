/*
 * Compares a key's value in a file with an expected string, ignoring case, and returns 1 on a
 * match, 0 otherwise.
 */
#include <strings.h>

#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {
// A value of this size or more cannot be compared and counts as different.
constexpr size_t kValueBufSize = 512;
}  // namespace

int VLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected, int resultIfMissing) {
    if (nullptr == szFile || nullptr == szKey || nullptr == szExpected) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return 0;
    }
    char szValue[kValueBufSize];
    // A read failure gives 0 after a debug log.
    int rc = VLIBCFileGetKeyValue(szFile, szKey, szValue, sizeof szValue, 0);
    if (rc < 0) {
        VLOG(LOG_DEBUG, "VLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", szFile, static_cast<unsigned>(VLIBCErrGet()),
             VLIBCErrGetFile() ? VLIBCErrGetFile() : "(null)", static_cast<int>(VLIBCErrGetLine()));
        return 0;
    }
    // A result of 0 means the key is absent, and the caller chooses what that counts as.
    if (0 == rc) return resultIfMissing;
    // strcasecmp makes "yes" match "YES".
    return 0 == strcasecmp(szValue, szExpected) ? 1 : 0;
}
