// Pieces shared by the crontab entry units: the line parser and builder, the
// record check and the reread request.
#pragma once

#include <cstddef>

#include "vexo_schedule.h"

// Result of crontab_line_parse.
enum CRONTAB_PARSE : int {
    CRONTAB_PARSE_OK = 0,
    CRONTAB_PARSE_EMPTY_FIELD = 1,  // hour or week-day field missing (or too long for its buffer)
    CRONTAB_PARSE_HOUR_FORMAT = 2,  // hour field of more than 2 characters, not "a-b/c"
    CRONTAB_PARSE_HOUR_RANGE = 3,   // hours or interval outside 0-23, or last below start
};

// Parses one crontab line (without its newline) the way the job lines are
// read: "%d\t%s\t*\t*\t%s\troot\t%s", blanks matching any run of white space,
// each "%s" one word (hour and week-day fields at most 19 bytes), matching
// stopping at the first difference. On CRONTAB_PARSE_OK *pOut is filled
// (command: the first word of the line's command, empty when the line has
// none); otherwise *pOut is untouched. The hour field as read is copied to
// szHourField (cbHourField bytes) for the caller's log line. Week-day items
// that are not a number 0 to 7 are reported through pfnBadDay (may be null;
// the item's leading number, 0 when it has none) and skipped; 7 is ignored.
CRONTAB_PARSE crontab_line_parse(const char *szLine, VEXOSCHEDULE *pOut, void (*pfnBadDay)(int day), char *szHourField,
                                 size_t cbHourField);

// 1 when the record may be written: a day of bits 0-6, startHour 0-23,
// lastHour startHour-23, repeatInterval 0-23, minute 0-59, a non-empty
// command without line breaks. 0 otherwise.
int crontab_record_valid(const VEXOSCHEDULE *pSchedule);

// The argument checks of the two setters, logged under the caller's name
// szFunc: a null record or one crontab_record_valid refuses sets 0x0D00,
// logs and returns -1. Returns 0 when the record may be written.
int crontab_record_check(const VEXOSCHEDULE *pSchedule, const char *szFunc);

// Builds the record's line into szLine (cbLine bytes). Returns 0; -1 when it
// does not fit.
int crontab_line_build(const VEXOSCHEDULE *pSchedule, char *szLine, size_t cbLine);

// Asks the cron daemon to reread its table when VEXO_CROND_PID_PATH is a
// regular file. Returns 0 (also when there is no pid file: the daemon then
// picks the file up at its own next reread), else the request's non-zero
// result.
int crontab_hup_crond(void);
