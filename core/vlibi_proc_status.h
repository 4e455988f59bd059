// The reader of a process status file behind VLIBCProcGetByPid, on any
// path, so that it can be given other files than the kernel's.
#pragma once

#include "vlibc_exec.h"

// Reads the status file szPath into a new *ppInfo (pid set to pid).
// Returns 0; -1 with the codes of VLIBCProcGetByPid (0x0900 when the file
// cannot be opened, 0x0A00 when it cannot be read).
int VLIBIProcStatusRead(const char *szPath, int pid, VLIBC_PROC_INFO **ppInfo);
