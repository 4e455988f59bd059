// The names of all shares, in the order of the share file.
#include <cerrno>
#include <cstdlib>

#include "vexo_share.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

int VEXOShareSnapshotEnum(const VEXO_SHARE_SNAPSHOT *pSnap, VLIBC_SZLIST **ppList) {
    if (nullptr == pSnap || nullptr == pSnap->names.p || nullptr == ppList || nullptr == *ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    // On a failed push, every name this call added is popped, so the caller's list goes back to
    // its earlier length.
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
    // Returns the number of names added, not the list's total: a list holding 2 names, given 3
    // more, ends with 5 and this returns 3.
    return pSnap->names.p->nItem;
}

int VEXOShareEnum(VLIBC_SZLIST **ppList) {
    if (nullptr == ppList || nullptr == *ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VEXO_SHARE_SNAPSHOT snap;
    // Each call loads a fresh snapshot of the share file.
    if (VEXOShareSnapshotLoad(&snap) < 0) {
        return -1;
    }
    return VEXOShareSnapshotEnum(&snap, ppList);
}
