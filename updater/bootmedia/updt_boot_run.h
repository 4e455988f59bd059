// Child processes of the boot-media update that take outside names (package
// paths, file names read from "checksum.vexo"): always an argument vector,
// never a shell, so no name can change what runs. The standard output can go
// to a descriptor the caller opened itself (a scratch file, a pipe).
#pragma once

#include <sys/types.h>

// Starts argv[0] (an absolute path) with argv (null-terminated), standard
// input and error on "/dev/null", standard output on fdOut (or "/dev/null"
// when fdOut < 0). Returns the child's pid, or -1 when it cannot start.
pid_t UPDTBootSpawn(const char *const argv[], int fdOut);

// UPDTBootSpawn with standard input on fdIn (or "/dev/null" when fdIn < 0),
// read from where fdIn's offset stands.
pid_t UPDTBootSpawnIo(const char *const argv[], int fdIn, int fdOut);

// Waits for pid. Returns its exit status (0-255; 127 when the program could
// not be executed), or -1 when it was killed by a signal or cannot be waited
// for.
int UPDTBootWait(pid_t pid);

// UPDTBootSpawn + UPDTBootWait.
int UPDTBootRun(const char *const argv[], int fdOut);

// Creates the scratch file szPath afresh for writing and reading back: an old file of that name
// is removed first and the new one is created exclusively, so a symlink
// planted at the name is never followed. Returns the descriptor (O_CLOEXEC),
// or -1 with errno set.
int UPDTBootScratchCreate(const char *szPath);
