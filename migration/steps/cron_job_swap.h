// Giving a crontab job another command in one rewrite of the crontab: the
// job's line is replaced where it stands, its schedule fields kept as cron
// reads them. Removing the old line and adding a new one instead leaves a
// window where a cut loses the job or doubles it, and moves the line, so a
// second run of a step (at the first boot after the update's own run) would
// give the crontab in another order.
#pragma once

#include <cstddef>

// Replaces the first job line containing szOldCmd whose command field (the
// seventh, after minute, hour, day, month, week day and user) starts with
// the word szOldCmd by the same line with szNewCmd as its whole command; the
// cron daemon is asked to reread when blReread is 1.
// Returns 1 when replaced; 0 when there is no such line or it has another
// shape (the crontab untouched); -1 when the rewrite failed (the crontab
// unchanged, last-error record set).
int cron_job_swap_command(const char *szOldCmd, const char *szNewCmd, int blReread);
