// Shared pieces of the child-process runners.
#pragma once

#include <csignal>
#include <sys/types.h>

// The caller's SIGCHLD disposition while a runner waits for its child.
struct VLIBI_SIGCHLD_SAVE {
    struct sigaction old;
    bool changed;
};

// Makes the children of this process waitable: clears SA_NOCLDWAIT and
// replaces an ignored SIGCHLD (which makes the kernel reap children at
// once) by the default action. The previous disposition goes into *pSave.
void VLIBISigchldAllowWait(VLIBI_SIGCHLD_SAVE *pSave);
// Puts back what VLIBISigchldAllowWait changed.
void VLIBISigchldRestore(const VLIBI_SIGCHLD_SAVE *pSave);

// In a child: standard input, output and error on "/dev/null".
void VLIBIChildStdioToDevNull(void);

// In a child about to run a program: forget the parent's named locks, start
// a new session and move to "/".
void VLIBIChildDetach(void);

// waitpid(pid, pStatus, 0), repeated while interrupted. Returns waitpid's
// result (errno set when -1).
pid_t VLIBIChildWait(pid_t pid, int *pStatus);
