#include "vlibc_file.h"
#include "vlibi_conf_support.h"

namespace {
// -1 until the first call; the answer does not change while the system runs.
int gSupportRaid = -1;
}

int VLIBCConfSupportRaid(void) {
    if (gSupportRaid < 0) gSupportRaid = VLIBIConfAskYes("/bin/get_key_value " VLIBC_INFO_DEFAULT_FILE " supportraid");
    return gSupportRaid;
}
