// Scratch files of the boot-media update. The children that fill or read
// them run through the core library's runner (VLIBCRunArgv, VLIBCSpawn),
// always from an argument vector: no name taken from outside the program
// can change what runs.
#pragma once

#include "vlibc_guard.h"
#include "vlibc_io.h"

// Creates the scratch file szPath afresh for writing and reading back: an old file of that name
// is removed first and the new one is created exclusively, so a symlink
// planted at the name is never followed. Returns the descriptor (O_CLOEXEC),
// or -1 with errno set.
int UPDTBootScratchCreate(const char *szPath);

// A backup directory being made under the name szName of the directory
// dirFd: removed, with what it holds, unless done() (it took its real name).
// A volume too full for a backup is thus left as it was.
struct UPDTPartialDir {
    int dirFd;
    const char *name;
    bool kept = false;
    UPDTPartialDir(int fd, const char *szName) : dirFd(fd), name(szName) {}
    UPDTPartialDir(const UPDTPartialDir &) = delete;
    UPDTPartialDir &operator=(const UPDTPartialDir &) = delete;
    ~UPDTPartialDir() {
        if (!kept) {
            VLIBCErrKeep keep;
            (void)VLIBCFileRemoveTree(dirFd, name);
        }
    }
    void done() { kept = true; }
};
