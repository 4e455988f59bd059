// The updater's command runner: one command line through the system shell.
#pragma once

// Runs szCmd with /bin/sh -c. Returns 0 only when the command exits with
// status 0; -1 for an absent command, a shell that cannot start, a non-zero
// exit status or a command killed by a signal (each logged).
int UPDTExecute(const char *szCmd);
