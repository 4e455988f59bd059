// Which of the named network interfaces exist now. The kernel is asked for
// each name (if_nametoindex), so the answer is that of the network namespace
// the process runs in, at this moment.
#include <cstring>
#include <net/if.h>

#include "vexo_wins.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

int wins_check_nic(VLIBC_SZLIST *pList) {
    if (nullptr == pList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (int32_t i = pList->nItem - 1; i >= 0; --i) {
        const char *szName = VLIBCSzListGet(pList, i);
        bool exists =
            nullptr != szName && '\0' != szName[0] && strlen(szName) < IF_NAMESIZE && 0 != if_nametoindex(szName);
        if (!exists) {
            VLIBCSzListRemove(pList, i);
        }
    }
    return pList->nItem;
}
