// Status reporting of an update run: progress record, result message and
// update log, as the web UI and the upgrade scripts read them.
#pragma once

// Formats the progress record for stage letter ('A', 'P', 'C', 'R') and value
// and writes it to "/tmp/update.progress". The result is informational only:
// a record that cannot be written is lost, and no caller checks it.
int UPDTSetProgress(char stage, int value);
