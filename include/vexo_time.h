// The appliance's time zone and time service settings: the configured zone,
// the hardware-clock mode, making a zone current, and line edits of the NTP
// daemon's configuration.
//
// Every failure sets the process-wide last-error record (vlibc_error.h).
#pragma once

#include <cstddef>

// The zone files the appliance offers, one per zone name, and the list that
// gives each zone name its POSIX TZ string ("<name>=<TZ string>" lines).
#define VEXO_ZONEINFO_DIR "/usr/share/zoneinfo/Timezone"
#define VEXO_ZONEINFO_TZLIST VEXO_ZONEINFO_DIR "/tzlist"
// What a zone change writes.
#define VEXO_LOCALTIME_FILE "/etc/localtime"
#define VEXO_TZ_FILE "/etc/TZ"
#define VEXO_CLOCK_FILE "/etc/sysconfig/clock"
// Key of the zone name in "/etc/vexoinfo.conf" and of the clock mode in
// "/etc/sysconfig/clock".
#define VEXO_TIMEZONE_KEY "timezone"
#define VEXO_CLOCK_UTC_KEY "UTC"
#define VEXO_CLOCK_ZONE_KEY "ZONE"
// The NTP daemon's configuration edited by time_update_conf.
#define VEXO_NTP_CONF "/etc/ntp.conf"

// Buffer for a POSIX TZ string read from the zone list.
enum : size_t { VEXO_TZ_STRING_SIZE = 128 };

// Reads the configured zone name (key "timezone" of "/etc/vexoinfo.conf",
// under the shared settings lock) into szZone (cbZone bytes).
// Returns 0; -1 with 0x0100 when the name does not fit (szZone untouched;
// *pcbNeeded, when given, receives the size that would fit, terminator
// included), 0x2000 when the key has no value, 0x0400 when the lock cannot
// be taken, 0x0900 when the file cannot be read, 0x0D00 for a null buffer.
int time_zone_get(char *szZone, size_t cbZone, size_t *pcbNeeded);

// Whether the hardware clock keeps UTC: key "UTC" of "/etc/sysconfig/clock".
// Returns 1 when its value is "true" in any case, 0 for any other value;
// -1 when the key has no value (0x2000) or the file cannot be read (0x0900).
int VEXOZoneIsDayLightSaving(void);

// Makes szZone the current zone. "Kwajalein" is applied as "Fiji". In order:
// the zone file "/usr/share/zoneinfo/Timezone/<zone>" is copied to
// "/etc/localtime", the name is stored under "timezone" in
// "/etc/vexoinfo.conf", the zone's TZ string from the zone list is written to
// "/etc/TZ", "/etc/sysconfig/clock" gets ZONE and UTC ("true" when blUtc is
// non-zero, else "false"), and the kernel's time zone is set to the zone's
// offset now. Each file is replaced whole or left as it was.
// Returns 0; -1 with 0x0D00 (null, empty or path-like name), 0x0900 (no such
// zone file, or not a regular file), 0x2000 (the zone is not in the zone
// list), 0x4000 (the zone file cannot be read as a zone), 0x8100 (the kernel
// refused the time zone), or the code of the failed write; nothing is
// written when the zone file or its list entry is missing.
int VEXOZoneSet(const char *szZone, int blUtc);

// Edits "/etc/ntp.conf" in one rewrite. With szLine, the first line that
// contains szKey (comment lines never do) is replaced by szLine, or szLine is
// appended when no line contains it. Without szLine, every line containing
// szKey is deleted.
// Returns the number of lines replaced, appended or deleted (0: nothing to
// do, file untouched); -1 with 0x0D00 (null or empty key), 0x0900 (the file
// cannot be read), or the code of the failed rewrite (file unchanged).
int time_update_conf(const char *szKey, const char *szLine);
