// Method: a job line is read as the cron daemon reads it, or not at all.
// The line is cut into its fields at runs of blanks (spaces and tabs, as
// cron cuts it): minute, hour, day of month, month, week day, user and the
// command. The record holds one minute, one hour or a window of hours
// "a-b/c", every day of the month and every month, a set of week days, and
// root's command: a line cron reads as anything else (a list of minutes, an
// hour of "*", a month of "*/3", another user) is refused as not
// expressible instead of being read as some other schedule. The week-day
// field takes every form cron gives a meaning: numbers 0 to 7 (7 is
// Sunday), a day name, ranges, "*" and steps of either, and lists of those;
// a number out of range makes the line one cron refuses. Only the first
// word of the command lands in the record, as the lines were always read.
#include "crontab_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "vlibc_exec.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_string.h"
#include "vlibc_strlist.h"

namespace {

bool is_blank(char c) { return ' ' == c || '\t' == c; }

// The next field of the line, cut at blanks: [*pStart, return).
const char *next_field(const char *p, const char **pStart) {
    while (is_blank(*p))
        ++p;
    *pStart = p;
    while ('\0' != *p && !is_blank(*p) && '\r' != *p && '\n' != *p)
        ++p;
    return p;
}

bool all_digits(const char *s, size_t n) {
    if (0 == n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// A plain decimal number (leading zeros allowed; a value past 99999999
// stays at 100000000, out of every field's range); -1 for anything else.
int decimal(const char *s, size_t n) {
    if (!all_digits(s, n)) return -1;
    int v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v > 99999999 ? 100000000 : v * 10 + (s[i] - '0');
    return v;
}

bool field_is(const char *s, size_t n, const char *lit) { return strlen(lit) == n && 0 == memcmp(s, lit, n); }

// The week day of one item end: a number 0-7 (7 is Sunday, as 0) or, when
// names are allowed, a three-letter day name in any case. -1 when it is
// neither; *pNumber gets a number out of range for the log.
int week_day(const char *s, size_t n, bool names, int *pNumber) {
    static const char kNames[7][4] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    if (all_digits(s, n)) {
        int v = decimal(s, n);
        if (v >= 0 && v <= 7) return 7 == v ? 0 : v;
        *pNumber = v < 0 ? INT_MAX : v;
        return -1;
    }
    if (!names || 3 != n) return -1;
    for (int d = 0; d < 7; ++d) {
        if (0 == strncasecmp(s, kNames[d], 3)) return d;
    }
    return -1;
}

// The week-day field as a day mask; -1 when cron would not read it (a
// number out of range is logged through pfnBadDay). Cron counts 0 to 7 for
// "*" and ranges, 7 being Sunday again. A name stands only on its own: the
// manual page allows no ranges or lists of names.
int day_mask(const char *f, size_t n, void (*pfnBadDay)(int)) {
    if (field_is(f, n, "*")) return VEXO_SCHEDULE_ALL_DAYS;
    const bool single = nullptr == memchr(f, ',', n) && nullptr == memchr(f, '-', n) && nullptr == memchr(f, '/', n);
    int mask = 0;
    for (const char *item = f, *end = f + n; item <= end;) {
        const char *comma = static_cast<const char *>(memchr(item, ',', static_cast<size_t>(end - item)));
        const char *iend = nullptr != comma ? comma : end;
        const char *slash = static_cast<const char *>(memchr(item, '/', static_cast<size_t>(iend - item)));
        const char *rend = nullptr != slash ? slash : iend;
        int step = 1;
        if (nullptr != slash) {
            step = decimal(slash + 1, static_cast<size_t>(iend - slash - 1));
            if (step < 1) return -1;
        }
        int lo = 0, hi = 7, bad = -1;
        const char *dash = static_cast<const char *>(memchr(item, '-', static_cast<size_t>(rend - item)));
        if (field_is(item, static_cast<size_t>(rend - item), "*")) {
            // "*" and "*/n": every day counted 0 to 7.
        } else if (nullptr != dash) {
            // Ranges count the raw numbers: "5-7" is Friday to Sunday.
            lo = decimal(item, static_cast<size_t>(dash - item));
            hi = decimal(dash + 1, static_cast<size_t>(rend - dash - 1));
            if (lo > 7 || hi > 7) bad = lo > 7 ? lo : hi;
            if (lo < 0 || hi < 0 || bad >= 0 || lo > hi) {
                if (bad >= 0 && nullptr != pfnBadDay) pfnBadDay(bad);
                return -1;
            }
        } else if (nullptr == slash) {
            int d = week_day(item, static_cast<size_t>(rend - item), single, &bad);
            if (d < 0) {
                if (bad >= 0 && nullptr != pfnBadDay) pfnBadDay(bad);
                return -1;
            }
            lo = hi = d;
        } else {
            // "n/step": cron takes no step after a single day.
            return -1;
        }
        for (int d = lo; d <= hi; d += step)
            mask |= 1 << (7 == d ? 0 : d);
        if (nullptr == comma) break;
        item = comma + 1;
    }
    return mask;
}

// "%d-%d/%d" matching the whole field.
bool scan_hour_range(const char *s, int *pStart, int *pLast, int *pInterval) {
    const char *dash = strchr(s, '-');
    const char *slash = nullptr != dash ? strchr(dash, '/') : nullptr;
    if (nullptr == slash) return false;
    *pStart = decimal(s, static_cast<size_t>(dash - s));
    *pLast = decimal(dash + 1, static_cast<size_t>(slash - dash - 1));
    *pInterval = decimal(slash + 1, strlen(slash + 1));
    return *pStart >= 0 && *pLast >= 0 && *pInterval >= 0;
}

}  // namespace

CRONTAB_PARSE crontab_line_parse(const char *szLine, VEXOSCHEDULE *pOut, void (*pfnBadDay)(int day), char *szHourField,
                                 size_t cbHourField) {
    enum { MINUTE, HOUR, MDAY, MONTH, WDAY, USER, COMMAND, NFIELDS };
    const char *f[NFIELDS];
    size_t len[NFIELDS];
    const char *p = szLine;
    for (int i = 0; i < NFIELDS; ++i) {
        const char *e = next_field(p, &f[i]);
        len[i] = static_cast<size_t>(e - f[i]);
        p = e;
    }
    if (nullptr != szHourField && cbHourField > 0) {
        (void)snprintf(szHourField, cbHourField, "%.*s", static_cast<int>(len[HOUR]), f[HOUR]);
    }
    // An environment setting or a "@daily" line is no line of this form.
    if ('@' == szLine[0] || 0 == len[MINUTE] || !all_digits(f[MINUTE], len[MINUTE])) {
        return CRONTAB_PARSE_NOT_EXPRESSIBLE;
    }
    if (0 == len[HOUR] || 0 == len[WDAY] || len[HOUR] >= VEXO_SCHEDULE_FIELD_SIZE ||
        len[WDAY] >= VEXO_SCHEDULE_FIELD_SIZE) {
        return CRONTAB_PARSE_EMPTY_FIELD;
    }
    char hour[VEXO_SCHEDULE_FIELD_SIZE];
    (void)snprintf(hour, sizeof hour, "%.*s", static_cast<int>(len[HOUR]), f[HOUR]);
    const int minute = decimal(f[MINUTE], len[MINUTE]);

    int start = 0, last = 0, interval = 0;
    if (nullptr != strchr(hour, '-') && nullptr != strchr(hour, '/')) {
        if (!scan_hour_range(hour, &start, &last, &interval)) return CRONTAB_PARSE_HOUR_FORMAT;
        // cron refuses a step of 0.
        if (0 == interval) return CRONTAB_PARSE_NOT_EXPRESSIBLE;
    } else if (0 == strcmp(hour, "*")) {
        // Every hour: no single hour of the record says that.
        return CRONTAB_PARSE_NOT_EXPRESSIBLE;
    } else if (strlen(hour) > 2 || !all_digits(hour, strlen(hour))) {
        return CRONTAB_PARSE_HOUR_FORMAT;
    } else {
        start = last = decimal(hour, strlen(hour));
    }
    if (start < 0 || start > 23 || last < 0 || last > 23 || interval < 0 || interval > 23 || last < start) {
        return CRONTAB_PARSE_HOUR_RANGE;
    }
    if (minute < 0 || minute > 59 || !field_is(f[MDAY], len[MDAY], "*") || !field_is(f[MONTH], len[MONTH], "*") ||
        !field_is(f[USER], len[USER], "root") || 0 == len[COMMAND] || len[COMMAND] >= VEXO_SCHEDULE_CMD_SIZE) {
        return CRONTAB_PARSE_NOT_EXPRESSIBLE;
    }
    const int mask = day_mask(f[WDAY], len[WDAY], pfnBadDay);
    if (mask <= 0) return CRONTAB_PARSE_NOT_EXPRESSIBLE;

    pOut->dayMask = mask;
    pOut->startHour = start;
    pOut->lastHour = last;
    pOut->repeatInterval = interval;
    pOut->minute = minute;
    pOut->runsPerDay = (0 == interval) ? 1 : (last - start) / interval + 1;
    (void)snprintf(pOut->szCommand, sizeof pOut->szCommand, "%.*s", static_cast<int>(len[COMMAND]), f[COMMAND]);
    return CRONTAB_PARSE_OK;
}

bool crontab_line_is_comment(const char *pLine, const char *pEnd) {
    if (pLine < pEnd && ';' == *pLine) return true;
    while (pLine < pEnd && is_blank(*pLine))
        ++pLine;
    return pLine < pEnd && '#' == *pLine;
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
        (void)snprintf(hour, sizeof hour, "%d-%d/%d", s->startHour, s->lastHour, s->repeatInterval);
    } else {
        (void)snprintf(hour, sizeof hour, "%d", s->startHour);
    }
    char wday[32];
    if (VEXO_SCHEDULE_ALL_DAYS == (s->dayMask & VEXO_SCHEDULE_ALL_DAYS)) {
        (void)snprintf(wday, sizeof wday, "*");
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
