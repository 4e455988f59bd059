/*
 * Loads a whole file into memory and hands it to VLIBCSectionsEnum, which adds its section names
 * to the caller's list.
 */
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"

int VLIBCFileEnumSection(const char *szFile, VLIBC_SZLIST **ppList) {
    if (nullptr == szFile || nullptr == ppList || nullptr == *ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBIFileBuf file;
    if (0 != file.loadPath(szFile)) return -1;
    return VLIBCSectionsEnum(file.p, file.n, ppList);
}
