// Starting child processes (synchronous, argument vector, bare fork,
// detached double fork, time-limited) and small process queries.
//
// The synchronous runners change the process-wide SIGCHLD disposition while
// they wait and restore it afterwards; only one timed execution may run at a
// time in a process.
#pragma once

#include <csignal>
#include <cstdint>
#include <sys/types.h>

#include "vlibc_guard.h"

// ---------------------------------------------------------------------------
// The one child runner. Every program this library and the updater start
// goes through VLIBCSpawn and VLIBCChildWait (VLIBCRun is the two in one);
// the runners below and the updater's shell runner are callers of them.
//
// The child gets standard input and output from descriptors of the
// caller's choice or "/dev/null", standard error on "/dev/null" (or keeps
// the caller's streams), and
// runs argv with no search of PATH. A program that cannot be executed is
// told apart from one that ran and exited 127: the child reports the failed
// exec through a close-on-exec pipe, and VLIBCSpawn fails. While a child is
// outstanding an ignored SIGCHLD (or SA_NOCLDWAIT) is lifted, so the kernel
// does not reap it before its status is read; the caller's disposition is
// put back when the child has been waited for.

// Flags of VLIBC_SPAWN.
enum : uint32_t {
    // New session, none of the caller's named locks, "/" as directory
    // (unless fdDir names one).
    VLIBC_SPAWN_DETACH = 1U << 0,
    // An environment holding only PATH (when the caller has one).
    VLIBC_SPAWN_ONLY_PATH = 1U << 1,
    // Standard input, output and error stay the caller's (fdIn and fdOut
    // still replace them when given).
    VLIBC_SPAWN_KEEP_STDIO = 1U << 2,
};

// What to start; fill it with designated initializers, the rest keeps
// its default. The descriptors are used only by the child; the caller keeps
// and closes them.
struct VLIBC_SPAWN {
    const char *szProg = nullptr;       // program path, executed as it is
    const char *const *argv = nullptr;  // argv[0] included, null-terminated
    int fdIn = -1;                      // the child's standard input; -1: "/dev/null"
    int fdOut = -1;                     // the child's standard output; -1: "/dev/null"
    int fdDir = -1;                     // the child's working directory; -1: the caller's
    uint32_t flags = 0;                 // VLIBC_SPAWN_*
    uint32_t secLimit = 0;              // VLIBCChildWait gives up after this; 0: no limit
    // The child's whole environment ("NAME=value" strings, null-terminated);
    // null: the caller's (or only PATH with VLIBC_SPAWN_ONLY_PATH, which
    // cannot be combined with it).
    const char *const *envp = nullptr;
};

// How a child ended.
enum VLIBC_CHILD_END : int32_t {
    VLIBC_CHILD_RUNNING = 0,   // started, not waited for yet
    VLIBC_CHILD_EXITED,        // exit status in the result
    VLIBC_CHILD_NOT_STARTED,   // no child: pipe or fork failed (err)
    VLIBC_CHILD_NOT_EXECUTED,  // the program could not be executed (err)
    VLIBC_CHILD_KILLED,        // ended by a signal (waitStatus)
    VLIBC_CHILD_TIMED_OUT,     // past secLimit: sent TERM, then KILL, reaped
    VLIBC_CHILD_LOST,          // reaped by someone else (ECHILD)
    VLIBC_CHILD_WAIT_FAILED,   // waitpid failed otherwise (err)
};

// A child started by VLIBCSpawn. Whatever path leaves the scope, a child
// that was not waited for is killed and reaped and the caller's SIGCHLD
// disposition comes back.
struct VLIBC_CHILD {
    VLIBC_CHILD_END end = VLIBC_CHILD_NOT_STARTED;
    int waitStatus = 0;  // as waitpid gave it (EXITED, KILLED, TIMED_OUT)
    int err = 0;         // errno of the failure (NOT_STARTED, NOT_EXECUTED, WAIT_FAILED)
    // Internal: the caller's SIGCHLD disposition while it is changed, the
    // program name for the logs, the time limit, the child itself and,
    // once it is polled, a descriptor to wait on for its end.
    struct sigaction oldChld = {};
    bool chldChanged = false;
    bool selfPipe = false;
    const char *szProg = nullptr;
    uint32_t secLimit = 0;
    VLIBCChildGuard proc;
    VLIBCFdGuard endFd;  // turns readable when the child ends (once polled)
    VLIBC_CHILD() = default;
    VLIBC_CHILD(const VLIBC_CHILD &) = delete;
    VLIBC_CHILD &operator=(const VLIBC_CHILD &) = delete;
    ~VLIBC_CHILD();
};

// Starts pSpawn->szProg. Returns 0 with pChild->end VLIBC_CHILD_RUNNING;
// -1 with errno and pChild->end/err set when no program runs: a null
// argument or argv, or both envp and VLIBC_SPAWN_ONLY_PATH (EINVAL), the
// report pipe or the fork failed
// (NOT_STARTED), or the program could not be executed (NOT_EXECUTED; that
// child is already reaped). Each failure is logged. Sets no code.
int VLIBCSpawn(const VLIBC_SPAWN *pSpawn, VLIBC_CHILD *pChild);

// Waits for a running child (repeating when interrupted; with a time limit,
// at most that long, then TERM and KILL to the child and its session, and
// the child is reaped). Returns the exit status (0-255) when it exited,
// else -1 with pChild->end telling why (logged). Sets no code.
int VLIBCChildWait(VLIBC_CHILD *pChild);

// Looks whether a running child has ended, waiting for its end at most
// msWait milliseconds (0 or less: only looks), for a caller that has work
// to do while the child runs. The time limit of VLIBC_SPAWN is not applied
// here; it belongs to VLIBCChildWait.
// Returns 1 while the child runs (the record unchanged). Returns 0 once it
// has ended: it is reaped and the record says how, exactly as
// VLIBCChildWait leaves it (EXITED with the exit status in waitStatus,
// KILLED, LOST, WAIT_FAILED; logged alike), and the caller's SIGCHLD
// disposition is back. A record whose child has already ended, or that
// never had one, gives 0 again and stays as it is. -1 with EINVAL for a
// null record. Sets no code.
int VLIBCChildPoll(VLIBC_CHILD *pChild, int msWait);

// VLIBCSpawn + VLIBCChildWait. Returns the exit status (0-255) or -1; *pEnd
// (may be null) gets the way the child ended. Sets no code.
int VLIBCRun(const VLIBC_SPAWN *pSpawn, VLIBC_CHILD_END *pEnd = nullptr);

// argv[0] (a path) run with argv, standard output on fdOut (-1:
// "/dev/null"), input and error on "/dev/null". Returns the exit status
// (0-255), or -1 when it could not start or be executed, was killed by a
// signal or could not be waited for.
int VLIBCRunArgv(const char *const argv[], int fdOut);

// Runs "/bin/sh -c szCmd" (for the few commands that are a pipeline) with
// standard output on a pipe, input and error on "/dev/null", and reads the
// first line of its output into buf: up to and including the newline, at
// most cb - 1 bytes, always terminated. A little more output is read and
// thrown away; a command that prints on and on meets a closed pipe, and a
// program the shell left running in the background with the pipe open is
// not waited for. The shell is waited for; its exit status is not looked at.
// Returns the number of bytes in buf (0 for no output); -1 with errno when
// the shell could not be started or executed (logged), -1 with 0x0D00 for a
// null szCmd or buf, a zero cb or one above INT_MAX.
int VLIBCRunShellRead(const char *szCmd, char *buf, size_t cb);

// ---------------------------------------------------------------------------
// A command as the argument vector that runs and as the text that the logs
// show, both from one of the system's command formats ("/bin/cp -f %s %s",
// `/bin/dd if="%s" of="%s" bs=16384`), so the two never say different
// things.
enum : uint32_t { VLIBC_CMD_TEXT_SIZE = 4096, VLIBC_CMD_MAX_WORDS = 32 };
struct VLIBC_CMD {
    char szText[VLIBC_CMD_TEXT_SIZE];  // the logged text
    char words[VLIBC_CMD_TEXT_SIZE];   // the vector's strings
    const char *argv[VLIBC_CMD_MAX_WORDS + 1];
    int argc;
};

// Fills *pCmd from szFormat and the values of its "%s" conversions (the
// only conversion besides "%%"). szText is the format with the values put
// in, exactly as the system logs it. argv holds the words of the format
// (split at blanks outside the format's own quotes), with the format's
// quote characters removed and each value inserted whole: a value never
// splits a word, and its blanks, quotes and shell characters reach the
// program as they are. A format that needs a shell (redirection, pipe,
// ';', '&', '$', a backquote, outside quotes) is refused.
// Returns 0; -1 with errno EINVAL (null argument, other conversion, shell
// syntax, unbalanced quote, no word) or E2BIG (text, words or word count do
// not fit); *pCmd then holds empty text and no words.
int VLIBCCmdFormat(VLIBC_CMD *pCmd, const char *szFormat, ...) __attribute__((format(printf, 2, 3)));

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

// 1 when the first line (up to 1023 characters) of the pipeline
// "/bin/ps -A -o pid=,args= | /bin/grep -e '<pattern>' | /bin/grep -v grep"
// (the pattern quoted as one word) contains szPattern, else 0: also for a
// null pattern or one holding a newline, and when the pipeline cannot be
// started (logged). Runs it through VLIBCRunShellRead.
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
