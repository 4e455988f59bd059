#include <cstdlib>
#include <cstring>

#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibi_kv_line.h"

int VLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, size_t cbValue, int flags) {
    if (nullptr == szFile || nullptr == szKey || flags < 0 || (nullptr == szValue && 0 != cbValue)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    FILE *fp = fopen(szFile, "re");
    if (nullptr == fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBIStreamGuard in(fp);
    VLIBILineBuf line;
    const size_t keyLen = strlen(szKey);
    const bool lastWins = 0 != (flags & VLIBC_KV_LAST_WINS);
    // With the last line deciding, the value is kept aside until the end so
    // that the caller's buffer only ever receives the value that is reported.
    char *kept = nullptr;
    size_t keptLen = 0;
    size_t needed = 0;
    bool found = false;
    ssize_t n;
    while ((n = line.read(fp)) >= 0) {
        const size_t len = static_cast<size_t>(n);
        if (!VLIBIKvLineIsKey(line.buf, len, szKey, keyLen)) continue;
        VLIBI_SPAN v;
        if (VLIBIKvLineValue(line.buf, len, &v)) {
            found = true;
            needed = v.n + 1;
            if (!lastWins) {
                if (nullptr != szValue && needed <= cbValue) {
                    memcpy(szValue, v.p, v.n);
                    szValue[v.n] = '\0';
                }
                break;
            }
            if (nullptr != szValue && needed <= cbValue) {
                // cbValue bounds the copy, so it never exceeds the caller's buffer.
                if (nullptr == kept) {
                    kept = static_cast<char *>(malloc(cbValue));
                    if (nullptr == kept) {
                        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
                        return -1;
                    }
                }
                memcpy(kept, v.p, v.n);
                keptLen = v.n;
            }
        } else if (!lastWins) {
            // The first key line decides, and it has no value.
            break;
        }
    }
    int rc;
    if (ferror(fp)) {
        VLIBC_SET_ERR(VLIBC_ERR_READ);
        rc = -1;
    } else if (nullptr != szValue && needed > cbValue) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        rc = -1;
    } else if (!found) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        rc = 0;
    } else {
        if (nullptr != kept) {
            memcpy(szValue, kept, keptLen);
            szValue[keptLen] = '\0';
        }
        rc = static_cast<int>(needed);
    }
    free(kept);
    return rc;
}
