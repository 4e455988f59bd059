// Private work directories in the volume: made by us (0700, held open, so
// no other user can add, swap or link anything inside), on the volume's own
// file system, so what is prepared there reaches its name in the volume by
// one rename, whole or not at all.
#pragma once

#include <cstddef>

// Makes "<szPrefix>.<pid>.<n>" in the volume held by fdVol (szVolume its
// path, for the log), taking another n while a name is taken. Returns its
// descriptor with its name in szName, or -1 (logged).
int UPDTWorkDirMake(int fdVol, const char *szPrefix, char *szName, size_t cbName, const char *szVolume);

// Empties the work directory through its descriptor and removes its name
// (rmdir takes nothing but an empty directory, whatever the name holds by
// now).
void UPDTWorkDirRemove(int fdVol, int fdWork, const char *szName);
