#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_szlist.h"

int VLIBCSzListSort(VLIBC_SZLIST *pList, int32_t mode) {
    VLIBC_CHECK_ARG(nullptr != pList, pList, -1);
    VLIBC_CHECK_ARG(VLIBC_SZLIST_UNSORTED == mode || VLIBC_SZLIST_SORT_BYTES == mode || VLIBC_SZLIST_SORT_NOCASE == mode,
                    mode, -1);
    // A list switched from one sorted mode to the other only records the new
    // mode, as the appliance's library does; callers that switch modes sort
    // through mode 0.
    if (VLIBC_SZLIST_UNSORTED == pList->sortMode && VLIBC_SZLIST_UNSORTED != mode) {
        if (VLIBISzListSortItems(pList, mode, true) < 0) {
            return -1;
        }
    }
    pList->sortMode = mode;
    return 0;
}
