#include <strings.h>

#include "vlibc_file.h"

namespace {
// "yes" and its terminator fit; anything of 5 characters or more does not.
constexpr size_t kValueBufSize = 5;
}

int VLIBCConfDefaultIsYes(const char *szKey) {
    if (nullptr == szKey) return 0;
    char szValue[kValueBufSize] = {0};
    if (VLIBCFileGetKeyValue(VLIBC_INFO_DEFAULT_FILE, szKey, szValue, sizeof szValue, 0) <= 0) return 0;
    return 0 == strcasecmp(szValue, "yes") ? 1 : 0;
}
