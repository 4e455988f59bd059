// The tools a group install takes from the unpacked root archive.
#pragma once

// Extracts "sbin/lvm" and "usr/vexo/bin/spacetool", then
// "lib/modules/dm-mod.ko", from the archive open for reading at fdArchive
// (szArchive is its path, for the log) into the volume held by fdVol
// (szVolume its path), never through a link or another user's entry on the
// way (those are set aside). Returns 0; -1 (logged as the failed tar
// command) when the first two cannot be extracted. The module is best
// effort: its failure is only logged.
int UPDTExtractGroupTools(int fdVol, int fdArchive, const char *szArchive, const char *szVolume);
