// The external-device warning thresholds were stored one place off along
// usb -> sdcard -> esata; each value moves one place back. This transforms
// the values every time it runs, so it relies on running once per upgrade.
#include <cstdio>

#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {

constexpr size_t kValueBuf = 32;
// Never written: a read that finds nothing fails the step first.
constexpr const char *kPlaceholder = "0.01";

bool get_value(const char *szKey, char *szValue) {
    (void)snprintf(szValue, kValueBuf, "%s", kPlaceholder);
    if (VLIBCFileGetKeyValue(VLIBC_INFO_FILE, szKey, szValue, kValueBuf, 0) < 1) {
        VLOG(LOG_ERR, "Failed to get key %s from file %s.", szKey, VLIBC_INFO_FILE);
        return false;
    }
    return true;
}

bool set_value(const char *szKey, const char *szValue) {
    if (0 != VLIBCINFOSetKeyValue(szKey, szValue)) {
        VLOG(LOG_ERR, "Failed to Set key %s to file %s.", szKey, VLIBC_INFO_FILE);
        return false;
    }
    return true;
}

// usb <- sdcard, sdcard <- esata, esata <- old usb, with writes made as soon
// as their value is known.
bool rotate(const char *szUsb, const char *szSdcard, const char *szEsata) {
    char a[kValueBuf];
    char b[kValueBuf];
    return get_value(szUsb, a) && get_value(szSdcard, b) && set_value(szUsb, b) && get_value(szEsata, b) &&
           set_value(szSdcard, b) && set_value(szEsata, a);
}

}  // namespace

int UpdateWarningPercent(void) {
    if (!rotate("usb_disk_warning_percent", "sdcard_warning_percent", "esata_disk_warning_percent") ||
        !rotate("usb_partition_warning_percent", "sdcard_partition_warning_percent",
                "esata_partition_warning_percent")) {
        return -1;
    }
    return 0;
}
