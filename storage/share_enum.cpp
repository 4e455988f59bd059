// The names of all shares, in the order of the share file.
#include <cerrno>
#include <sys/stat.h>

#include "vexo_share.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

int VEXOShareEnum(VLIBC_SZLIST **ppList) {
    if (nullptr == ppList || nullptr == *ppList) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    struct stat st;
    if (0 != stat(VEXO_SHARE_CONF, &st) && ENOENT == errno) {
        return 0;  // no share was ever created
    }
    int before = (*ppList)->nItem;
    int total = VLIBCFileEnumSection(VEXO_SHARE_CONF, ppList);
    if (total < 0) {
        return -1;
    }
    return total - before;
}
