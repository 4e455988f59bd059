// Making a zone current. Method: everything that can refuse the zone is
// checked before anything is written: the name (a plain file name inside the
// zone directory), the zone file (a regular file holding zone data), its TZ
// string in the zone list and its offset from UTC now. Only then are the
// files replaced, each whole through the core rewrite routine, and the
// kernel's time zone set last.
//
// The offset is what the C library computes for the zone file itself: TZ is
// pointed at the file for the one computation and put back afterwards (the
// updater is single-threaded, so nothing else sees the change).
//
// The kernel warps the system clock by the zone offset on the very first
// time zone it is given after boot, assuming the clock was read from a
// hardware clock in local time. By the time this runs the boot scripts have
// long set the clock, so a zero zone is given first: that first call (if it
// is one) warps nothing, and the real zone then only sets the zone.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "vlibc_file_text.h"
#include "vexo_time.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"
#include "vlibc_strlist.h"

namespace {

// Zone names the appliance no longer offers, and the zone kept in their
// place (same offset).
struct ZoneAlias {
    const char *from;
    const char *to;
};
constexpr ZoneAlias kZoneAliases[] = {{"Kwajalein", "Fiji"}};

// A zone file is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxZoneFile = 1 << 20;
// The kernel takes offsets within 15 hours of UTC.
constexpr long kMaxOffsetMinutes = 15 * 60;

struct Bytes {
    const char *p;
    size_t n;
};

int write_bytes(FILE *out, void *ctx) {
    const Bytes *b = static_cast<const Bytes *>(ctx);
    if (b->n != fwrite(b->p, 1, b->n, out)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

int write_tz_line(FILE *out, void *ctx) {
    (void)fprintf(out, "%s\n", static_cast<const char *>(ctx));
    return 0;
}

bool name_is_plain(const char *szZone) {
    return '\0' != szZone[0] && nullptr == strchr(szZone, '/') && 0 != strcmp(szZone, ".") && 0 != strcmp(szZone, "..");
}

// Loads the zone file into *pFile. Returns 0; -1 with the code set.
int load_zone_file(const char *szPath, VLIBC_FILE_TEXT *pFile) {
    struct stat st;
    if (0 != stat(szPath, &st) || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxZoneFile) ||
        0 != VLIBCFileTextLoad(szPath, pFile)) {
        VLOG(LOG_ERR, "%s is not a zone file", szPath);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    if (pFile->n < 44 || 0 != memcmp(pFile->p, "TZif", 4)) {
        VLOG(LOG_ERR, "%s holds no zone data", szPath);
        VLIBC_SET_ERR(VLIBC_ERR_MALFORMED);
        return -1;
    }
    return 0;
}

// The zone's offset east of UTC, in seconds, at time now.
long zone_offset_now(const char *szPath) {
    const char *old = getenv("TZ");
    char *saved = nullptr != old ? strdup(old) : nullptr;
    char szTz[PATH_MAX + 2];
    (void)snprintf(szTz, sizeof szTz, ":%s", szPath);
    setenv("TZ", szTz, 1);
    tzset();
    time_t now = time(nullptr);
    struct tm tm;
    long off = (nullptr != localtime_r(&now, &tm)) ? tm.tm_gmtoff : 0;
    if (nullptr != saved) {
        setenv("TZ", saved, 1);
        free(saved);
    } else {
        unsetenv("TZ");
    }
    tzset();
    return off;
}

int set_clock_file(const char *szZone, int blUtc) {
    // The directory is part of the base system; recreate it if it went.
    if (0 != mkdir("/etc/sysconfig", 0755) && EEXIST != errno) {
        VLOG(LOG_ERR, "mkdir /etc/sysconfig failed, errno = %d, %s", errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBC_SZHASH *pSet = VLIBCSzHashAlloc(0);
    if (nullptr == pSet) return -1;
    int rc = -1;
    if (VLIBCSzHashSetValue(&pSet, VEXO_CLOCK_ZONE_KEY, szZone) >= 0 &&
        VLIBCSzHashSetValue(&pSet, VEXO_CLOCK_UTC_KEY, 0 != blUtc ? "true" : "false") >= 0 &&
        VLIBCFileSetKeys(VEXO_CLOCK_FILE, pSet, nullptr, "%s=\"%s\"\n") >= 0) {
        rc = 0;
    }
    VLIBCSzHashFree(pSet);
    return rc;
}

int set_kernel_zone(long offsetSeconds) {
    struct timezone tz = {static_cast<int>(-offsetSeconds / 60), 0};
    if (0 != tz.tz_minuteswest) {
        struct timezone zero = {0, 0};
        if (0 != settimeofday(nullptr, &zero)) {
            VLOG(LOG_ERR, "settimeofday(zone 0) failed, errno = %d, %s", errno, strerror(errno));
            VLIBC_SET_ERR(VLIBC_ERR_SYSTEM);
            return -1;
        }
    }
    if (0 != settimeofday(nullptr, &tz)) {
        VLOG(LOG_ERR, "settimeofday(minuteswest %d) failed, errno = %d, %s", tz.tz_minuteswest, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_SYSTEM);
        return -1;
    }
    return 0;
}

}  // namespace

int VEXOZoneSet(const char *szZone, int blUtc) {
    if (nullptr == szZone || !name_is_plain(szZone)) {
        VLOG(LOG_ERR, "bad zone name [%s]", nullptr != szZone ? szZone : "(null)");
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (const ZoneAlias &a : kZoneAliases) {
        if (0 == strcmp(szZone, a.from)) szZone = a.to;
    }
    char szPath[PATH_MAX];
    if (snprintf(szPath, sizeof szPath, "%s/%s", VEXO_ZONEINFO_DIR, szZone) >= static_cast<int>(sizeof szPath)) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBC_FILE_TEXT zone;
    if (0 != load_zone_file(szPath, &zone)) return -1;
    char szTz[VEXO_TZ_STRING_SIZE];
    if (VLIBCFileGetKeyValue(VEXO_ZONEINFO_TZLIST, szZone, szTz, sizeof szTz, 0) < 1) {
        VLOG(LOG_ERR, "no TZ string for %s in %s [0x%04X]", szZone, VEXO_ZONEINFO_TZLIST, (unsigned)VLIBCErrGet());
        return -1;
    }
    long offset = zone_offset_now(szPath);
    if (offset / 60 > kMaxOffsetMinutes || offset / 60 < -kMaxOffsetMinutes) {
        VLOG(LOG_ERR, "offset %ld of %s is out of range", offset, szZone);
        VLIBC_SET_ERR(VLIBC_ERR_MALFORMED);
        return -1;
    }

    Bytes data = {zone.p, zone.n};
    if (0 != VLIBIFileRewrite(VEXO_LOCALTIME_FILE, write_bytes, &data)) {
        VLOG(LOG_ERR, "failed to copy %s to %s", szPath, VEXO_LOCALTIME_FILE);
        return -1;
    }
    if (0 != VLIBCINFOSetKeyValue(VEXO_TIMEZONE_KEY, szZone)) {
        VLOG(LOG_ERR, "failed to set %s=%s in %s", VEXO_TIMEZONE_KEY, szZone, VLIBC_INFO_FILE);
        return -1;
    }
    if (0 != VLIBIFileRewrite(VEXO_TZ_FILE, write_tz_line, szTz)) {
        VLOG(LOG_ERR, "failed to write %s", VEXO_TZ_FILE);
        return -1;
    }
    if (0 != set_clock_file(szZone, blUtc)) {
        VLOG(LOG_ERR, "failed to write %s", VEXO_CLOCK_FILE);
        return -1;
    }
    return set_kernel_zone(offset);
}
