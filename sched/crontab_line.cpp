// Method: the job lines were always read with a scanf format; the parser
// below walks the same format by hand so that its quirks stay (blanks match
// any run of white space including none, each "%s" takes one word, matching
// stops at the first difference and leaves the later fields empty) while a
// word too long for its 20-byte field makes the line unreadable instead of
// overrunning anything, and a minute that overflows counts as no minute.
#include "crontab_line.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vlibc_exec.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_string.h"
#include "vlibc_strlist.h"

namespace {

const char *skip_blanks(const char *p) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// "%d": returns the position after the number, or null when none is there.
const char *scan_int(const char *p, int *pValue) {
    p = skip_blanks(p);
    const char *q = p;
    if ('+' == *q || '-' == *q) ++q;
    if (!isdigit(static_cast<unsigned char>(*q))) return nullptr;
    errno = 0;
    char *end = nullptr;
    long v = strtol(p, &end, 10);
    if (ERANGE == errno || v < INT_MIN || v > INT_MAX) return nullptr;
    *pValue = static_cast<int>(v);
    return end;
}

// "%s" into cbField bytes: returns the position after the word; null when
// there is no word or it does not fit.
const char *scan_word(const char *p, char *szField, size_t cbField) {
    p = skip_blanks(p);
    size_t n = 0;
    while ('\0' != p[n] && !isspace(static_cast<unsigned char>(p[n]))) ++n;
    if (0 == n || n >= cbField) return nullptr;
    memcpy(szField, p, n);
    szField[n] = '\0';
    return p + n;
}

// A literal run of the format, blanks matching any white space.
const char *scan_literal(const char *p, const char *lit) {
    for (; '\0' != *lit; ++lit) {
        if (isspace(static_cast<unsigned char>(*lit))) {
            p = skip_blanks(p);
            continue;
        }
        if (*p != *lit) return nullptr;
        ++p;
    }
    return p;
}

bool all_digits(const char *s) {
    if ('\0' == *s) return false;
    for (; '\0' != *s; ++s) {
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    }
    return true;
}

// "%d-%d/%d" matching the whole field.
bool scan_hour_range(const char *s, int *pStart, int *pLast, int *pInterval) {
    int consumed = 0;
    if (3 != sscanf(s, "%d-%d/%d%n", pStart, pLast, pInterval, &consumed)) return false;
    return '\0' == s[consumed];
}

// The leading number of a week-day item, clamped into int (0 when none).
int leading_number(const char *s) {
    long v = strtol(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int day_mask(const char *szField, void (*pfnBadDay)(int)) {
    if (0 == strcmp(szField, "*")) return VEXO_SCHEDULE_ALL_DAYS;
    int mask = 0;
    // The field is at most 19 bytes: split a copy in place.
    char buf[VEXO_SCHEDULE_FIELD_SIZE];
    snprintf(buf, sizeof buf, "%s", szField);
    char *p = buf;
    for (;;) {
        char *comma = strchr(p, ',');
        if (nullptr != comma) *comma = '\0';
        int day = leading_number(p);
        // Only a plain number names a day: "1-5" or "mon" is not read as
        // some other day.
        if (all_digits(p) && day >= 0 && day <= 6) {
            mask |= 1 << day;
        } else if (!(all_digits(p) && 7 == day) && nullptr != pfnBadDay) {
            pfnBadDay(day);
        }
        if (nullptr == comma) break;
        p = comma + 1;
    }
    return mask;
}

}  // namespace

CRONTAB_PARSE crontab_line_parse(const char *szLine, VEXOSCHEDULE *pOut, void (*pfnBadDay)(int day),
                                 char *szHourField, size_t cbHourField) {
    int minute = 0;
    char hour[VEXO_SCHEDULE_FIELD_SIZE] = "";
    char wday[VEXO_SCHEDULE_FIELD_SIZE] = "";
    char cmd[VEXO_SCHEDULE_CMD_SIZE] = "";

    const char *p = scan_int(szLine, &minute);
    if (nullptr != p) p = scan_literal(p, "\t");
    if (nullptr != p) p = scan_word(p, hour, sizeof hour);
    if (nullptr != p) p = scan_literal(p, "\t*\t*\t");
    if (nullptr != p) p = scan_word(p, wday, sizeof wday);
    if (nullptr != p) p = scan_literal(p, "\troot\t");
    if (nullptr != p) p = scan_word(p, cmd, sizeof cmd);

    if (nullptr != szHourField && cbHourField > 0) snprintf(szHourField, cbHourField, "%s", hour);
    if ('\0' == hour[0] || '\0' == wday[0]) return CRONTAB_PARSE_EMPTY_FIELD;

    int start = 0, last = 0, interval = 0;
    if (nullptr != strchr(hour, '-') && nullptr != strchr(hour, '/')) {
        if (!scan_hour_range(hour, &start, &last, &interval)) return CRONTAB_PARSE_HOUR_FORMAT;
    } else if (strlen(hour) > 2) {
        return CRONTAB_PARSE_HOUR_FORMAT;
    } else if (0 == strcmp(hour, "*")) {
        // Kept from the first readers of these lines: an every-hour job reads
        // as a job at hour 0.
        start = last = 0;
    } else if (all_digits(hour)) {
        start = last = atoi(hour);
    } else {
        return CRONTAB_PARSE_HOUR_FORMAT;
    }
    if (start < 0 || start > 23 || last < 0 || last > 23 || interval < 0 || interval > 23 || last < start) {
        return CRONTAB_PARSE_HOUR_RANGE;
    }

    pOut->dayMask = day_mask(wday, pfnBadDay);
    pOut->startHour = start;
    pOut->lastHour = last;
    pOut->repeatInterval = interval;
    pOut->minute = minute;
    pOut->runsPerDay = (0 == interval) ? 1 : (last - start) / interval + 1;
    snprintf(pOut->szCommand, sizeof pOut->szCommand, "%s", cmd);
    return CRONTAB_PARSE_OK;
}

int crontab_record_valid(const VEXOSCHEDULE *s) {
    if (0 == (s->dayMask & VEXO_SCHEDULE_ALL_DAYS)) return 0;
    if (s->startHour < 0 || s->startHour > 23) return 0;
    if (s->lastHour < s->startHour || s->lastHour > 23) return 0;
    if (s->repeatInterval < 0 || s->repeatInterval > 23) return 0;
    if (s->minute < 0 || s->minute > 59) return 0;
    // The command is the pattern that finds the line again: an empty one
    // would match the first line of the crontab, and a line break would
    // split the job into lines of its own.
    size_t n = strnlen(s->szCommand, sizeof s->szCommand);
    if (0 == n || n >= sizeof s->szCommand) return 0;
    if (nullptr != strpbrk(s->szCommand, "\r\n")) return 0;
    return 1;
}

int crontab_line_build(const VEXOSCHEDULE *s, char *szLine, size_t cbLine) {
    char hour[64];
    if (0 != s->repeatInterval && s->lastHour != s->startHour) {
        snprintf(hour, sizeof hour, "%d-%d/%d", s->startHour, s->lastHour, s->repeatInterval);
    } else {
        snprintf(hour, sizeof hour, "%d", s->startHour);
    }
    char wday[32];
    if (VEXO_SCHEDULE_ALL_DAYS == (s->dayMask & VEXO_SCHEDULE_ALL_DAYS)) {
        snprintf(wday, sizeof wday, "*");
    } else {
        size_t n = 0;
        wday[0] = '\0';
        for (int d = 0; d <= 6; ++d) {
            if (0 == (s->dayMask & (1 << d))) continue;
            n += static_cast<size_t>(snprintf(wday + n, sizeof wday - n, "%s%d", 0 == n ? "" : ",", d));
        }
    }
    int len = snprintf(szLine, cbLine, "%d\t%s\t*\t*\t%s\troot\t%s", s->minute, hour, wday, s->szCommand);
    return (len < 0 || static_cast<size_t>(len) >= cbLine) ? -1 : 0;
}

int crontab_hup_crond(void) {
    if (1 != VLIBCFileIsRegular(VEXO_CROND_PID_PATH)) return 0;
    return VLIBCExec("/bin/sh", "-c", VEXO_CROND_HUP_CMD);
}
