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

// waitpid(pid, pStatus, 0), repeated while interrupted. Returns waitpid's
// result (errno set when -1).
pid_t VLIBIChildWait(pid_t pid, int *pStatus);

struct VLIBC_CHILD;

// The self-pipe of the timed waits: read end, write end; -1 when closed.
// One per process, so only one timed wait may run at a time.
extern int gTimedExecSelfPipe[2];

// Before a fork: makes the coming child waitable (VLIBISigchldAllowWait)
// or, with blSelfPipe, opens the self-pipe and installs the SIGCHLD handler
// that writes into it. The caller's disposition is kept in pChild. Returns
// 0, or -1 (errno set) when the self-pipe cannot be made.
int VLIBIChildSigchldArm(VLIBC_CHILD *pChild, bool blSelfPipe);
// Puts back what VLIBIChildSigchldArm changed, closes the self-pipe it
// opened and the child's end descriptor; a second call does nothing.
void VLIBIChildSettle(VLIBC_CHILD *pChild);
// Records how the wait for a running child came out: r 1 when it ended
// (status as waitpid gave it), -1 when the wait failed (errno set). Fills
// end, waitStatus and err, lets go of the child (after killing and reaping
// it when the wait failed other than with ECHILD), logs a death by signal
// and a failed wait, and settles (VLIBIChildSettle). Returns the exit
// status (0-255), or -1.
int VLIBIChildFinish(VLIBC_CHILD *pChild, int r, int status);
// Empties the self-pipe.
void VLIBISelfPipeDrain(void);
