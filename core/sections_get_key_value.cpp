// One key of a section read from a file's content by the rules the flags
// name; for the SMB server every section of the name is read and the last
// line of the key wins, as the server itself takes it.
#include <cstring>
#include <string>

#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibi_section_keys.h"

int VLIBCSectionsGetKeyValue(const char *buf, size_t len, const char *szSection, const char *szKey, int flags,
                             char *szValue, size_t cbValue) {
    if ((nullptr == buf && 0 != len) || nullptr == szSection || nullptr == szKey ||
        (nullptr == szValue && 0 != cbValue)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const bool samba = 0 != (flags & VLIBC_KEYS_SAMBA);
    std::string value;
    bool found = false;
    try {
        const std::string name = VLIBISectionNormName(szSection, samba);
        const std::string key = VLIBISectionNormKey(szKey, strlen(szKey), samba);
        bool in = false;
        bool seen = false;
        const char *end = buf + len;
        for (const char *p = buf; nullptr != buf && p < end;) {
            VLIBI_LOGICAL_LINE l = VLIBISectionNextLine(p, end, samba);
            p = l.end;
            if (VLIBILineKind::Header == l.kind || VLIBILineKind::BodyBreak == l.kind) {
                in = VLIBILineKind::Header == l.kind && (samba || !seen) && VLIBISectionHeaderName(l, samba) == name;
                seen = seen || in;
                continue;
            }
            if (in && VLIBILineKind::Pair == l.kind && VLIBISectionLineKey(l, samba) == key) {
                value = VLIBISectionLineValue(l, samba);
                found = true;
            }
        }
    } catch (const std::bad_alloc &) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!found) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    if (nullptr == szValue) {
        return static_cast<int>(value.size() + 1);  // the size asked for
    }
    if (value.size() + 1 > cbValue) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(szValue, value.c_str(), value.size() + 1);
    return static_cast<int>(value.size() + 1);
}
