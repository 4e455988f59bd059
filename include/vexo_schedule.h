// Crontab entries: one line of the system crontab per periodic job, found
// again by the job's command. The migration steps read such a line into a
// schedule record, write a record back as a line, and remove lines; after a
// change the cron daemon may be asked to reread its table.
//
// Line layout, one job per line: "%d\t%s\t*\t*\t%s\troot\t%s" with the
// minute, the hour field, the week-day field and the command. The hour field
// is the start hour ("%d") for a single run, or "%d-%d/%d" (start hour, last
// hour, repeat interval) when the interval is not 0 and the last hour differs
// from the start hour. The week-day field is "*" for all seven days, else the
// numbers of the days in increasing order separated by "," (0 = Sunday).
//
// The file is changed only through the core library's all-or-nothing
// rewrite, or by the direct one-write append (the append flag), so any
// failure leaves the old crontab, or the old crontab plus the whole new line.
// Every failure sets the last-error record (vlibc_error.h) and is logged.
#pragma once

#include <cstdint>

#define VEXO_CRONTAB_PATH "/etc/crontab"
#define VEXO_CROND_PID_PATH "/var/run/crond.pid"
// Asks the cron daemon to reread its table (run through the shell).
#define VEXO_CROND_HUP_CMD "/bin/kill -HUP `/bin/cat /var/run/crond.pid` > /dev/null 2>&1"

enum : uint32_t {
    VEXO_SCHEDULE_CMD_SIZE = 1024,   // command field of the record
    VEXO_SCHEDULE_LINE_SIZE = 1024,  // a crontab line, written or read
    VEXO_SCHEDULE_FIELD_SIZE = 20,   // hour and week-day fields when reading
    VEXO_SCHEDULE_ALL_DAYS = 127,    // day mask of a job that runs every day
};

// One crontab job. The caller owns the record and clears it before use.
struct VEXOSCHEDULE {
    int32_t dayMask;                         // bit d set: runs on week day d (0 = Sunday); 127: every day
    int32_t startHour;                       // 0-23: first (or only) hour of the day
    int32_t repeatInterval;                  // 0-23: hours between runs in the window; 0: once a day
    int32_t lastHour;                        // 0-23, not below startHour: last hour of the window
    int32_t minute;                          // 0-59
    int32_t runsPerDay;                      // filled by VEXOScheduleGet; never read by the writers
    char szCommand[VEXO_SCHEDULE_CMD_SIZE];  // the command; also the pattern that finds the line
};
typedef VEXOSCHEDULE *PVEXOSCHEDULE;

// Reads the first non-comment line of /etc/crontab containing szCommand into
// *pSchedule. Only the first word of the line's command lands in szCommand;
// a "*" hour field reads as hour 0, a 7 in the week-day field is ignored and
// other numbers out of 0-6 are logged and skipped.
// Returns 1 when found and parsed (runsPerDay filled); 0 with 0x2000 when no
// line contains the command; -1 with 0x0D00 (null argument), the code of the
// line read (0x0900 no crontab, 0x0100 line of 1024 bytes or more), or 0x3100
// for a line that does not parse (empty or too long hour/week-day field,
// hour field of more than 2 characters that is not "a-b/c", hours outside
// 0-23 or a window that ends before it starts). The record is changed only
// when 1 is returned.
int VEXOScheduleGet(const char *szCommand, PVEXOSCHEDULE pSchedule);

// A copy of /etc/crontab read once, for a step that looks up many jobs.
// Lookups on it see the file as it was when it was read.
struct VEXO_CRONTAB;

// Reads /etc/crontab. Returns the copy (freed with VEXOCrontabFree); null
// with 0x0900 (missing, or a directory), 0x0A00 (read) or 0x0200 (memory).
VEXO_CRONTAB *VEXOCrontabLoad(void);

// VEXOScheduleGet on the copy: the same results, codes and messages.
int VEXOCrontabScheduleGet(VEXO_CRONTAB *pTab, const char *szCommand, PVEXOSCHEDULE pSchedule);

// Frees the copy (null is ignored).
void VEXOCrontabFree(VEXO_CRONTAB *pTab);

// Writes the job's line and asks the cron daemon to reread (when
// /var/run/crond.pid is a regular file; a failed request is logged only).
// blAppend 0: replaces the first line containing szCommand, or appends the
// line when none does; any other value always appends at the end.
// The record is refused (0x0D00, file untouched) unless: a day of bits 0-6
// is set, startHour 0-23, lastHour startHour-23, repeatInterval 0-23, minute
// 0-59, and the command is non-empty and holds no line break.
// Returns 0; -1 with 0x0D00, 0x0100 (line longer than 1023 bytes, or with
// blAppend 0 an existing matching line of 128 bytes or more), or the code of
// the failed line edit.
int VEXOScheduleSet(PVEXOSCHEDULE pSchedule, int blAppend);

// As VEXOScheduleSet without the reread request.
int VEXOScheduleSetNoHup(PVEXOSCHEDULE pSchedule, int blAppend);

// Deletes the first line containing szCommand (none: nothing to delete, 0)
// and asks the cron daemon to reread. Returns 0; -1 with 0x0D00 (null or
// empty command) or the code of the failed rewrite.
int VEXOScheduleRemove(const char *szCommand);

// As VEXOScheduleRemove without the reread request.
int VEXOScheduleRemoveNoHup(const char *szCommand);

// Removes, for each of the nCommands commands in order, the first line that
// contains it, as VEXOScheduleRemoveNoHup would one command after the
// other, in one rewrite of the crontab; then, with blReread 1, asks the cron
// daemon once to reread. A command without a line is no error. Returns 0;
// -1 with 0x0D00 (null or empty command, nCommands below 0) or the code of
// the read or the rewrite (the file is then unchanged).
int VEXOScheduleRemoveMany(const char *const *pszCommands, int nCommands, int blReread);

// The one crontab edit behind the writers: with szLine, replaces the first
// line containing szPattern by szLine, or appends szLine when none does
// (a matching line of 128 bytes or more cannot be replaced this way: -1 with
// 0x0100); without szLine (null), deletes the first such line. Afterwards
// /etc/crontab gets mode 0644, and with blReread 1 the cron daemon is asked
// to reread. Returns 0; -1 with 0x0D00 (null or empty pattern) or the code
// of the failed line edit (file unchanged).
int crontab_update_crontab(const char *szPattern, const char *szLine, int blReread);
