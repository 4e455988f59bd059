// Shared reader behind VLIBCConfSupportRaid and VLIBCConfSupportRaidGroup.
#pragma once

// Runs the fixed command szCmd through a shell pipe and returns 1 when its
// output begins with "yes" in any case, else 0 (logged when the pipe cannot
// be started).
int VLIBIConfAskYes(const char *szCmd);
