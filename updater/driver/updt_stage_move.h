// Moving a package file or directory onto the volume.
#pragma once

#include <sys/stat.h>

// Moves szName of the package directory held by fdPkg to szTarget in the
// volume directory held by fdVol (szVolume its path, for the log). kind is
// what szName must be: S_IFREG (a regular file with one name) or S_IFDIR
// (a directory tree, whose files must be such files too). A link at
// szName is refused, never followed; whatever is at szTarget is replaced
// as a whole and never followed. On the volume's file system the move is
// one rename; from another one, the content is copied from descriptors
// held on what was checked into a work directory of ours in the volume,
// synced, renamed into place, and only then the source is removed.
// Returns 0, or -1 (logged) with nothing left at szTarget by this call and
// the source in place.
int UPDTStageMove(int fdPkg, const char *szName, mode_t kind, int fdVol, const char *szTarget, const char *szVolume);

// Removes szName in the directory held by dirFd, a file, a link or a whole
// tree, never following a link. A missing name is no error. Returns 0, or
// -1 (errno set).
int UPDTStageRemove(int dirFd, const char *szName);
