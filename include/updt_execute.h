// The updater's command runner: one command line through the system shell.
#pragma once

// Runs szCmd with /bin/sh -c. Returns 0 only when the command exits with
// status 0; -1 for an absent command, a shell that cannot start, a non-zero
// exit status or a command killed by a signal (each logged).
int UPDTExecute(const char *szCmd);

// Starts "/bin/sh -c szCmd" and waits for it. Returns the wait status of the
// shell (as system() does), or -1 when the shell could not be started at
// all (no process, or /bin/sh could not be executed) or szCmd is absent.
// Unlike system(), a shell that never ran is told apart from one that
// exited with 127.
int UPDTShellRun(const char *szCmd);
