// The provider sections of the DDNS settings. A name that stands twice in
// the file is listed once: callers update each provider by name, and doing
// it twice would, for instance, encrypt a password twice.
#include "vexo_ddns.h"

#include "vlibc_error.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

int VEXODDNSEnumSection(const char *szFile, VLIBC_SZLIST **ppList) {
    if (nullptr == szFile || nullptr == ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBC_SZLIST *pAll = VLIBCSzListAlloc(0);
    if (nullptr == pAll) {
        return -1;
    }
    if (VLIBCFileEnumSection(szFile, &pAll) < 0) {
        VLIBCSzListFree(pAll);
        return -1;
    }
    if (nullptr == *ppList && nullptr == (*ppList = VLIBCSzListAlloc(0))) {
        VLIBCSzListFree(pAll);
        return -1;
    }
    int count = 0;
    for (int32_t i = 0; i < pAll->nItem; ++i) {
        const char *szName = VLIBCSzListGet(pAll, i);
        if (nullptr == szName || VLIBCSzListFind(*ppList, szName) >= 0) {
            continue;
        }
        if (VLIBCSzListPush(ppList, szName) < 0) {
            VLIBCSzListFree(pAll);
            return -1;
        }
        ++count;
    }
    VLIBCSzListFree(pAll);
    return count;
}
