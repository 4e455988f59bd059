// The external-device warning thresholds were stored one place off along
// usb -> sdcard -> esata; each value moves one place back. The values
// cannot show whether they were moved already, so the six new values and
// the record of this upgrade (step_record.h) are written in one rewrite,
// and a run that finds the record changes nothing: the step runs at the end
// of the update and again at the first boot with the same old build.
#include <cstdio>

#include "step_record.h"
#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

constexpr size_t kValueBuf = 32;
// Never written: a read that finds nothing fails the step first.
constexpr const char *kPlaceholder = "0.01";
#define WARNING_RECORD_KEY "warning_percent_rotated"

bool get_value(const char *szKey, char *szValue) {
    (void)snprintf(szValue, kValueBuf, "%s", kPlaceholder);
    if (VLIBCFileGetKeyValue(VLIBC_INFO_FILE, szKey, szValue, kValueBuf, 0) < 1) {
        VLOG(LOG_ERR, "Failed to get key %s from file %s.", szKey, VLIBC_INFO_FILE);
        return false;
    }
    return true;
}

// usb <- sdcard, sdcard <- esata, esata <- old usb.
bool rotate(VLIBC_SZHASH **ppSet, const char *szUsb, const char *szSdcard, const char *szEsata) {
    char usb[kValueBuf];
    char sdcard[kValueBuf];
    char esata[kValueBuf];
    return get_value(szUsb, usb) && get_value(szSdcard, sdcard) && get_value(szEsata, esata) &&
           VLIBCSzHashSetValue(ppSet, szUsb, sdcard) >= 0 && VLIBCSzHashSetValue(ppSet, szSdcard, esata) >= 0 &&
           VLIBCSzHashSetValue(ppSet, szEsata, usb) >= 0;
}

}  // namespace

int UpdateWarningPercent(void) {
    if (step_record_in_file(VLIBC_INFO_FILE, WARNING_RECORD_KEY)) {
        return 0;
    }
    VLIBCSzHashGuard set(VLIBCSzHashAlloc(0));
    if (nullptr == set.p ||
        !rotate(&set.p, "usb_disk_warning_percent", "sdcard_warning_percent", "esata_disk_warning_percent") ||
        !rotate(&set.p, "usb_partition_warning_percent", "sdcard_partition_warning_percent",
                "esata_partition_warning_percent")) {
        return -1;
    }
    // Without a table run (no build to record) the values are still moved.
    if ((0 != UPDTStepRecordBuild() && !step_record_set(&set.p, WARNING_RECORD_KEY)) ||
        0 != step_info_set_keys(set.p)) {
        VLOG(LOG_ERR, "Failed to Set key %s to file %s.", "usb_disk_warning_percent", VLIBC_INFO_FILE);
        return -1;
    }
    return 0;
}
