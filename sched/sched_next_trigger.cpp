// Method: the next run is found the way the cron daemon would find it from
// the task's crontab line. The candidate dates come from the type (today and
// tomorrow for a daily task, the next eight days for a weekly one, the next
// months that have the day for a monthly one, the next years that have the
// date for a yearly one, the one date of a one-time task); on each date, in
// increasing order, the run hours of the repeat window are tried, and the
// first local time after now is the answer. Local times go through mktime,
// so a run in a skipped daylight-saving hour moves to the hour after it.
#include <cstdio>
#include <cstring>

#include "sched_internal.h"
#include "vlibc_log.h"

namespace {

bool leap(int year) { return (0 == year % 4 && 0 != year % 100) || 0 == year % 400; }

int days_in_month(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (2 == month && leap(year)) ? 29 : kDays[month - 1];
}

// The run hours: from run hour up to the larger of run hour and last work
// hour, in steps of the repeat hour (only run hour without a repeat).
int run_hours(const VEXO_SCHED_TASK *t, int hours[24]) {
    int n = 0;
    uint32_t last = t->lastWorkHour > t->runHour ? t->lastWorkHour : t->runHour;
    if (0 == t->repeatHour) last = t->runHour;
    for (uint32_t h = t->runHour; h <= last && n < 24; h += (0 == t->repeatHour ? 24 : t->repeatHour)) {
        hours[n++] = static_cast<int>(h);
    }
    return n;
}

bool week_day_set(const VEXO_SCHED_TASK *t, int wday) {
    size_t n = strnlen(t->szWeek, sizeof t->szWeek);
    return static_cast<size_t>(wday) < n && '0' != t->szWeek[wday];
}

// The first run on year-month-day after now; false when none is left.
bool first_run_on(const VEXO_SCHED_TASK *t, int year, int month, int day, const int *hours, int nHours, time_t now,
                  struct tm *pOut) {
    for (int i = 0; i < nHours; ++i) {
        struct tm tm;
        memset(&tm, 0, sizeof tm);
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hours[i];
        tm.tm_min = static_cast<int>(t->runMin);
        tm.tm_isdst = -1;
        time_t when = mktime(&tm);
        if (static_cast<time_t>(-1) == when) continue;
        if (when > now) {
            *pOut = tm;
            return true;
        }
    }
    return false;
}

}  // namespace

// A task whose values no run can have: the crontab could not express it.
bool sched_schedule_valid(const VEXO_SCHED_TASK *t) {
    if (t->runHour > 23 || t->runMin > 59) return false;
    if (0 != t->repeatHour && (t->repeatHour > 23 || t->lastWorkHour > 23)) return false;
    switch (t->type) {
    case VEXO_SCHED_TYPE_DAILY:
        return true;
    case VEXO_SCHED_TYPE_WEEKLY:
        for (int d = 0; d < 7; ++d) {
            if (week_day_set(t, d)) return true;
        }
        return false;
    case VEXO_SCHED_TYPE_MONTHLY:
        return t->startDay >= 1 && t->startDay <= 31;
    case VEXO_SCHED_TYPE_ONCE:
    case VEXO_SCHED_TYPE_YEARLY:
        return t->startMonth >= 1 && t->startMonth <= 12 && t->startDay >= 1 &&
               static_cast<int>(t->startDay) <= days_in_month(2000, static_cast<int>(t->startMonth));
    default:
        return false;
    }
}

int sched_next_trigger(const VEXO_SCHED_TASK *t, time_t now, char *szOut, size_t cbOut) {
    if (!sched_schedule_valid(t)) {
        VLIBC_SET_ERR(VLIBC_ERR_FORMAT);
        VLOG_LIBERR("get date failed. ");
        return -1;
    }
    struct tm today;
    if (nullptr == localtime_r(&now, &today)) {
        VLIBC_SET_ERR(VLIBC_ERR_SYSTEM);
        VLOG_LIBERR("date normalization failed. ");
        return -1;
    }
    int hours[24];
    const int nHours = run_hours(t, hours);
    const int y = today.tm_year + 1900, m = today.tm_mon + 1;
    struct tm run;
    bool found = false;
    switch (t->type) {
    case VEXO_SCHED_TYPE_DAILY:
    case VEXO_SCHED_TYPE_WEEKLY:
        for (int k = 0; k <= 8 && !found; ++k) {
            struct tm d = today;
            d.tm_mday += k;
            d.tm_hour = 12;  // clear of any daylight-saving switch
            d.tm_isdst = -1;
            if (static_cast<time_t>(-1) == mktime(&d)) continue;
            if (VEXO_SCHED_TYPE_WEEKLY == t->type && !week_day_set(t, d.tm_wday)) continue;
            found = first_run_on(t, d.tm_year + 1900, d.tm_mon + 1, d.tm_mday, hours, nHours, now, &run);
        }
        break;
    case VEXO_SCHED_TYPE_MONTHLY:
        for (int k = 0; k <= 12 && !found; ++k) {
            int yy = y + (m - 1 + k) / 12, mm = (m - 1 + k) % 12 + 1;
            if (static_cast<int>(t->startDay) > days_in_month(yy, mm)) continue;
            found = first_run_on(t, yy, mm, static_cast<int>(t->startDay), hours, nHours, now, &run);
        }
        break;
    case VEXO_SCHED_TYPE_YEARLY:
        // February 29 comes back within eight years.
        for (int k = 0; k <= 8 && !found; ++k) {
            if (static_cast<int>(t->startDay) > days_in_month(y + k, static_cast<int>(t->startMonth))) continue;
            found = first_run_on(t, y + k, static_cast<int>(t->startMonth), static_cast<int>(t->startDay), hours,
                                 nHours, now, &run);
        }
        break;
    case VEXO_SCHED_TYPE_ONCE:
        if (t->startYear >= 1900 && t->startYear <= 9999 &&
            static_cast<int>(t->startDay) <= days_in_month(static_cast<int>(t->startYear), static_cast<int>(t->startMonth))) {
            found = first_run_on(t, static_cast<int>(t->startYear), static_cast<int>(t->startMonth),
                                 static_cast<int>(t->startDay), hours, nHours, now, &run);
        }
        break;
    }
    int n = found ? snprintf(szOut, cbOut, "%04u-%02u-%02u %02u:%02u", static_cast<unsigned>(run.tm_year + 1900),
                             static_cast<unsigned>(run.tm_mon + 1), static_cast<unsigned>(run.tm_mday),
                             static_cast<unsigned>(run.tm_hour), static_cast<unsigned>(run.tm_min))
                  : snprintf(szOut, cbOut, "N/A");
    if (n < 0 || static_cast<size_t>(n) >= cbOut) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
