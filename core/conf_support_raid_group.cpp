#include "vlibc_file.h"
#include "vlibi_conf_support.h"

namespace {
// -1 until the first call; cached apart from the plain RAID answer.
int gSupportRaidGroup = -1;
}

int VLIBCConfSupportRaidGroup(void) {
    if (gSupportRaidGroup < 0) {
        gSupportRaidGroup = VLIBIConfAskYes("/bin/get_key_value " VLIBC_INFO_DEFAULT_FILE " supportraidgroup");
    }
    return gSupportRaidGroup;
}
