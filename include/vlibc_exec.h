// Starting child processes (synchronous, argument vector, bare fork,
// detached double fork, time-limited) and small process queries.
//
// The synchronous runners change the process-wide SIGCHLD disposition while
// they wait and restore it afterwards; only one timed execution may run at a
// time in a process.
#pragma once

#include <cstdint>

// Runs szProg with up to four arguments (the list ends at the first null)
// and waits for it. The child gets standard streams on "/dev/null", none of
// the caller's named locks, a new session, "/" as directory and an
// environment holding only PATH.
// Returns the child's exit status (0-255; 255 when szProg cannot be
// executed); 0 when the child was already reaped elsewhere (ECHILD); -1 with
// 0x2A00 when the child could not be started, was killed by a signal or
// could not be waited for.
int VLIBCExec(const char *szProg, const char *szArg1 = nullptr, const char *szArg2 = nullptr,
              const char *szArg3 = nullptr, const char *szArg4 = nullptr);

// Runs szProg with argv (null-terminated, argv[0] included) and the
// inherited environment, standard streams on "/dev/null".
// blWait != 0: returns the exit status, or -1 when the child could not be
// started, was killed by a signal, could not be executed or waited for.
// blWait == 0: returns 0 right after the fork (the caller reaps the child).
// -1 when the fork fails. Sets no code.
int VLIBCExecv(const char *szProg, char *const argv[], int blWait);

// fork(2) with the child's standard streams on "/dev/null".
// Returns the child's pid in the parent, 0 in the child, -1 when the fork
// fails (logged; no code).
int VLIBCProcFork(void);

// Detached double fork: returns 1 in the calling process (after one child
// of the process ended), 0 in the grandchild (streams on "/dev/null",
// re-parented to init after one second), -1 when the first fork fails.
int VLIBCProcForkNoWaitChild(void);

// Runs szfProg with the arguments that follow (ending with a null; at most
// 30 are used) and the inherited environment, for at most ulSecTimeout
// seconds. The child gets streams on "/dev/null", none of the caller's named
// locks, a new session and "/" as directory.
// Returns the exit status (255 when szfProg cannot be executed); 0 with code
// 0x2E00 when the limit ran out (the child is then killed and reaped); 0
// when the child was reaped elsewhere; -1 with 0x2A00 when the child could
// not be started, was killed by a signal or could not be waited for; -1 with
// 0x0D00 (logged) for a zero limit or a null or empty program path.
int VLIBCTimedExecWithEnv(uint32_t ulSecTimeout, const char *szfProg, ...) __attribute__((sentinel));

// Counts the lines of the process list ("/bin/ps -Iwww") containing
// szPattern, the search itself excluded, and stores the pids of the first
// cPids of them in pPids (pPids may be null when cPids is 0).
// Returns that count (may exceed cPids); -1 with 0x0D00 for a null pattern
// or a negative cPids, 0x0A00 when the list cannot be produced or read.
int VLIBCPs(const char *szPattern, int *pPids, int cPids);

// 1 when VLIBCPs finds at least one process, else 0 (0 with 0x0D00 for a
// null pattern).
int VLIBCProcIsProcAlive(const char *szPattern);

// 1 when the first line of "/bin/ps -I | /bin/grep '%s' | /bin/grep -v grep"
// (pattern quoted) contains szPattern, else 0 (also when the pipeline cannot
// be started or the pattern is null).
int VLIBCProcNameIsAlive(const char *szPattern);

// Process record from "/proc/<pid>/status"; 44 bytes on every target.
enum : uint32_t { VLIBC_PROC_NAME_SIZE = 16 };
struct VLIBC_PROC_INFO {
    int32_t pid;
    int32_t ppid;
    char szName[VLIBC_PROC_NAME_SIZE];
    int32_t state;  // the state letter
    int32_t uid;
    int32_t gid;
    int32_t euid;
    int32_t egid;
};
static_assert(sizeof(VLIBC_PROC_INFO) == 44, "process record must be 44 bytes");

// Reads the record of pid into a new *ppInfo (free with VLIBCProcInfoFree).
// Returns 0; -1 with 0x0D00 (pid < 1, null ppInfo), 0x0200 (memory), the code
// of VLIBCFileReadLines, or 0x8100 (a status line missing or unparsable).
int VLIBCProcGetByPid(int pid, VLIBC_PROC_INFO **ppInfo);
// Frees a record (null is ignored).
void VLIBCProcInfoFree(VLIBC_PROC_INFO *pInfo);

// The pid in a pid file ("%u\n"). Returns it; 0 when the content does not
// parse; -1 for a null path or a file that cannot be opened.
int VLIBCProcPidFileRead(const char *szPidFile);
// Writes the current pid as "%u\n". Returns 0; -1 for a null path or a file
// that cannot be written.
int VLIBCProcPidFileWrite(const char *szPidFile);
// Sends sig to the pid in szPidFile. Returns 0; -1 with 0x0D00 (null path,
// negative sig), 0x0900 (missing file, pid not above 0), 0x8100 (kill failed).
int VLIBCProcSignalByPidFile(const char *szPidFile, int sig);
// 1 when signal 0 can be delivered to the pid in szPidFile, else 0.
int VLIBCProcAliveByPidFile(const char *szPidFile);
// 1 when signal 0 can be sent to pid or fails only for lack of permission,
// else 0.
int VLIBCProcIsPidAlive(int pid);

// 1 when "/sys/module/<szModule>" is a directory; 0 when it does not exist
// (no code); -1 with 0x0D00 (null or empty name), 0x2700 (other status
// failure), 0xA000 (exists but is no directory).
int VLIBCProcModuleIsLoad(const char *szModule);
