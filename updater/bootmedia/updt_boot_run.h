// Scratch files of the boot-media update. The children that fill or read
// them run through the core library's runner (VLIBCRunArgv, VLIBCSpawn),
// always from an argument vector: no name taken from outside the program
// can change what runs.
#pragma once

// Creates the scratch file szPath afresh for writing and reading back: an old file of that name
// is removed first and the new one is created exclusively, so a symlink
// planted at the name is never followed. Returns the descriptor (O_CLOEXEC),
// or -1 with errno set.
int UPDTBootScratchCreate(const char *szPath);
