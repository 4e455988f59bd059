/*
 * Loads a whole file into memory and lets VLIBCSectionsGet fill the caller's existing hash from
 * the named section. Any null argument fails as a bad argument.
 */
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"

int VLIBCFileGetSection(const char *szFile, const char *szSection, VLIBC_SZHASH **ppHash) {
    if (nullptr == szFile || nullptr == szSection || nullptr == ppHash || nullptr == *ppHash) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBIFileBuf file;
    if (0 != file.loadPath(szFile)) return -1;
    return VLIBCSectionsGet(file.p, file.n, szSection, ppHash);
}
