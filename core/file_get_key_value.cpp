/*
 * Reads the whole file into memory and looks the key up with VLIBCTextGetKeyValue, returning its
 * result as it is.
 */
#include "vlibc_guard.h"
#include "vlibc_file.h"
#include "vlibc_file_text.h"
#include "vlibc_log.h"
#include "vlibi_kv_line.h"

int VLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, size_t cbValue, int flags) {
    // A null value buffer is allowed only with a zero size.
    if (nullptr == szFile || nullptr == szKey || flags < 0 || (nullptr == szValue && 0 != cbValue)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBIFileBuf file;
    if (0 != file.loadPath(szFile)) return -1;
    return VLIBCTextGetKeyValue(file.p, file.n, szKey, szValue, cbValue, flags);
}
