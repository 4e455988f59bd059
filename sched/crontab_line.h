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
    // cron reads the line as a schedule the record cannot hold (or not at
    // all): minutes other than one, every hour, days of the month or months
    // other than all, another user, no command
    CRONTAB_PARSE_NOT_EXPRESSIBLE = 4,
};

// Parses one crontab line (without its newline) as the cron daemon reads
// it: fields cut at runs of blanks, "minute hour * * week-day root command".
// On CRONTAB_PARSE_OK *pOut is filled (command: the first word of the
// line's command); otherwise *pOut is untouched. The hour field as read is
// copied to szHourField (cbHourField bytes) for the caller's log line. A
// week-day number out of 0-7 is reported through pfnBadDay (may be null)
// and refuses the line, as cron refuses it.
CRONTAB_PARSE crontab_line_parse(const char *szLine, VEXOSCHEDULE *pOut, void (*pfnBadDay)(int day), char *szHourField,
                                 size_t cbHourField);

// True for a line cron reads as a comment: its first character that is not
// a blank is '#' (or, as the line edits count comments, it starts with ';').
// A job's command written in one is no job.
bool crontab_line_is_comment(const char *pLine, const char *pEnd);

// The lookup buffer of a replacement: a matching job line of this many
// bytes or more is never replaced (0x0100).
enum : size_t { CRONTAB_LOOKUP_SIZE = 128 };

// Replaces, in one rewrite, the first job line of /etc/crontab that
// contains szPattern (cron's comments, indented ones too, are skipped) by
// szLine, where it stands. Returns 1 when replaced, 0 when no job line
// holds the pattern or there is no crontab (nothing written); -1 with the
// code (0x0100 for a matching line too long, or the read's or rewrite's).
int crontab_replace_job(const char *szPattern, const char *szLine);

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
