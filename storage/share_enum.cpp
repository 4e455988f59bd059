// The names of all shares, in the order of the share file, and the one read
// of the share file that a batch of share look-ups works from.
#include <cerrno>
#include <cstdlib>

#include "vexo_share.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

int VEXOShareSnapshotLoad(VEXO_SHARE_SNAPSHOT *pSnap) {
    if (nullptr == pSnap) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBC_FILE_TEXT text;
    const int32_t code = VLIBCErrGet();
    const char *codeFile = VLIBCErrGetFile();
    const int32_t codeLine = VLIBCErrGetLine();
    if (0 != VLIBCFileTextLoad(VEXO_SHARE_CONF, &text)) {
        if (ENOENT != errno) {
            return -1;
        }
        // No share was ever created: not a failure to report.
        VLIBCErrSetEx(code, codeFile, codeLine);
    }
    VLIBCSzListGuard names(VLIBCSzListAlloc(0));
    if (nullptr == names.p) {
        return -1;
    }
    if (VLIBCSectionsEnum(text.p, text.n, &names.p) < 0) {
        return -1;
    }
    VLIBCSzListFree(pSnap->names.p);
    pSnap->names.p = names.release();
    free(pSnap->text.p);
    pSnap->text.p = text.p;
    pSnap->text.n = text.n;
    text.p = nullptr;
    text.n = 0;
    return pSnap->names.p->nItem;
}

int VEXOShareSnapshotEnum(const VEXO_SHARE_SNAPSHOT *pSnap, VLIBC_SZLIST **ppList) {
    if (nullptr == pSnap || nullptr == pSnap->names.p || nullptr == ppList || nullptr == *ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int32_t before = (*ppList)->nItem;
    for (int32_t i = 0; i < pSnap->names.p->nItem; ++i) {
        if (VLIBCSzListPush(ppList, VLIBCSzListGet(pSnap->names.p, i)) < 0) {
            VLIBCErrKeep keep;
            while ((*ppList)->nItem > before) {
                (void)VLIBCSzListPop(*ppList);
            }
            return -1;
        }
    }
    return pSnap->names.p->nItem;
}

int VEXOShareEnum(VLIBC_SZLIST **ppList) {
    if (nullptr == ppList || nullptr == *ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VEXO_SHARE_SNAPSHOT snap;
    if (VEXOShareSnapshotLoad(&snap) < 0) {
        return -1;
    }
    return VEXOShareSnapshotEnum(&snap, ppList);
}
