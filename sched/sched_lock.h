// The named lock that serialises the writers of the task store and of the
// crontab between processes: the web UI, the backup service and the
// migration each read, change and rewrite those whole files, and two of
// them at once would hand out one id twice or drop each other's lines.
#pragma once

// Takes the lock (exclusive; nested holds in one process are counted).
// Returns 0; -1 (logged, the lock's code set: 0x0400 when another process
// held it for the whole wait).
int sched_lock(void);
// Gives one hold back. Returns 0; -1 with 0x0500.
int sched_unlock(void);
