// Many sections of one file: the file is read once and each section is
// looked up in that content, so a caller that needs the sections of many
// tasks pays one read instead of one per task.
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"

int VLIBCFileGetSections(const char *szFile, const char *const *pszSections, int nSections, VLIBC_SZHASH **ppHashes) {
    if (nullptr == szFile || nSections < 0 || (nSections > 0 && (nullptr == pszSections || nullptr == ppHashes))) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (int i = 0; i < nSections; ++i) {
        if (nullptr == pszSections[i] || nullptr == ppHashes[i]) {
            VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
            return -1;
        }
    }
    VLIBIFileBuf file;
    if (0 != file.loadPath(szFile)) return -1;
    for (int i = 0; i < nSections; ++i) {
        if (VLIBCSectionsGet(file.p, file.n, pszSections[i], &ppHashes[i]) < 0) return -1;
    }
    return 0;
}
