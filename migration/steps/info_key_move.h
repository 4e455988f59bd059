// Moving a setting of the system information file to a new key.
#pragma once

// Copies the value of szOldKey in /etc/vexoinfo.conf to szNewKey and removes
// szOldKey; both are tried even when the first fails. An absent old key is
// only logged and leaves the file as it was. szTail ends each failure
// message ("" or " ": the steps have always ended theirs differently).
// Returns 0; -1 (logged) when the new key cannot be set or the old one
// cannot be removed.
int info_key_move(const char *szOldKey, const char *szNewKey, const char *szTail);
