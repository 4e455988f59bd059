// Key-value configuration files, the named inter-process locks and the
// readers of the system settings file.
//
// Line rules shared by every routine here and by the section files:
//  - trimming removes spaces, tabs, CR and LF at both ends, then one pair of
//    surrounding double quotes when at least two characters are left;
//  - a line whose very first character is '#' or ';' is a comment;
//  - the key of a line is the text before its first '=' (the whole line when
//    there is none), trimmed; keys are compared byte for byte;
//  - the value is the text after the first '=' up to the newline, trimmed; a
//    line without '=' or with nothing after it has no value;
//  - writers print key and value through a format with two %s, by default
//    "%s=%s\n", and never quote or escape by themselves.
//
// Every failure sets the process-wide last-error record (vlibc_error.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct VLIBC_SZHASH;
struct VLIBC_SZLIST;

// Flag of VLIBCFileGetKeyValue: the last key line of the key decides.
enum : int { VLIBC_KV_LAST_WINS = 0x1 };

// Named lock bits (OR several together) and the flock modes carried in the
// low four bits of the same word. Callers pass VLIBC_LOCK_SH_NB (5) or
// VLIBC_LOCK_EX_NB (6), e.g. VLIBC_LOCK_VEXOINFO | VLIBC_LOCK_EX_NB = 0x806.
enum : uint32_t {
    VLIBC_LOCK_SH = 0x1,
    VLIBC_LOCK_EX = 0x2,
    VLIBC_LOCK_NB = 0x4,
    VLIBC_LOCK_SH_NB = 0x5,
    VLIBC_LOCK_EX_NB = 0x6,
    VLIBC_LOCK_MODE_MASK = 0xF,

    VLIBC_LOCK_VEXOINFO = 0x800,            // "/tmp/lock/lock_vexoinfo"
    VLIBC_LOCK_PW = 0x10,                   // "/tmp/lock/lock_pw"
    VLIBC_LOCK_GR = 0x20,                   // "/tmp/lock/lock_gr"
    VLIBC_LOCK_RC = 0x80,                   // "/tmp/lock/lock_rc"
    VLIBC_LOCK_HOST = 0x100,                // "/tmp/lock/lock_host"
    VLIBC_LOCK_SMB = 0x40,                  // "/tmp/lock/lock_smb"
    VLIBC_LOCK_EXPORTS = 0x200,             // "/tmp/lock/lock_exports"
    VLIBC_LOCK_NW = 0x400,                  // "/tmp/lock/lock_nw"
    VLIBC_LOCK_APPLE = 0x1000,              // "/tmp/lock/lock_apple"
    VLIBC_LOCK_SNMP = 0x2000,               // "/tmp/lock/lock_snmp"
    VLIBC_LOCK_WIN = 0x4000,                // "/tmp/lock/lock_win"
    VLIBC_LOCK_TAPEBKP = 0x8000,            // "/tmp/lock/lock_tapebkp"
    VLIBC_LOCK_CONNECT = 0x10000,           // "/tmp/lock/lock_connect"
    VLIBC_LOCK_USBIDMAP = 0x20000,          // "/tmp/lock/lock_usbidmap"
    VLIBC_LOCK_DUSERUID = 0x40000,          // "/tmp/lock/lock_duseruid"
    VLIBC_LOCK_DUSERGID = 0x80000,          // "/tmp/lock/lock_dusergid"
    VLIBC_LOCK_FSTAB = 0x100000,            // "/tmp/lock/lock_fstab"
    VLIBC_LOCK_HOTSWAP = 0x200000,          // "/tmp/lock/lock_hotswap"
    VLIBC_LOCK_SPACE = 0x400000,            // "/tmp/lock/lock_space"
    VLIBC_LOCK_TTYS1 = 0x800000,            // "/tmp/lock/lock_ttys1"
    VLIBC_LOCK_SRVMGR = 0x1000000,          // "/tmp/lock/lock_srvmgr"
    VLIBC_LOCK_VEXOMOUNT = 0x2000000,       // "/tmp/lock/lock_vexomount"
    VLIBC_LOCK_LUNBKPTASK = 0x4000000,      // "/tmp/lock/lock_lunbkptask"
    VLIBC_LOCK_LUNBKP_ENV = 0x8000000,      // "/tmp/lock/lock_lunbkp_env"
    VLIBC_LOCK_PKG = 0x10000000,            // "/tmp/lock/lock_pkg"
    VLIBC_LOCK_FTP_CURRLOG = 0x20000000,    // "/tmp/lock/lock_ftp_currlog"
    VLIBC_LOCK_SSHD_REFERNCE = 0x40000000,  // "/tmp/lock/lock_sshd_refernce"
    VLIBC_LOCK_SFTP_CURRLOG = 0x80000000,   // "/tmp/lock/lock_sftp_currlog"
};

// Number of entries of the named lock table.
enum : uint32_t { VLIBC_LOCK_TABLE_SIZE = 28 };

// The system settings files.
#define VLIBC_INFO_FILE "/etc/vexoinfo.conf"
#define VLIBC_INFO_DEFAULT_FILE "/etc.defaults/vexoinfo.conf"

// Reads the value of szKey from szFile into szValue (cbValue bytes).
// szValue may be null only with cbValue 0: that call asks for the size.
// flags: 0 the first key line decides, VLIBC_KV_LAST_WINS the last one.
// Returns strlen(value)+1 when found (the value copied when it fits);
// 0 with 0x2000 when the key has no key line with a value;
// -1 with 0x0100 when a buffer was given and the value does not fit (buffer
// untouched), 0x0900 when the file cannot be opened, 0x0D00 for bad arguments.
int VLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, size_t cbValue, int flags);

// Sets szKey to szValue in szFile through szFormat (null: "%s=%s\n"). The
// first key line is rewritten keeping its raw key text, later key lines of the
// key are dropped, a missing key is appended; a missing file is created.
// Returns 1; -1 with 0x0D00 (null argument), 0x0900 (open/create, directory,
// temporary file), 0x0B00 (write, flush, sync, owner/mode, close), 0x2700
// (status), 0x2800 (rename). On failure the file is unchanged.
int VLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat);

// Drops every key line of szKey from szFile.
// Returns the number of lines dropped (>= 1); 0 with 0x2000 when there was
// none (file untouched); -1 with 0x0D00, 0x0900, 0x0B00, 0x2700, 0x2800 as
// VLIBCFileSetKeyValue, or -1 without a code when the file cannot be opened.
int VLIBCFileRemoveKey(const char *szFile, const char *szKey);

// One rewrite of szFile: every key line of every key in pRemoveHash (may be
// null) is dropped, the first key line of every key in pSetHash is
// rewritten through szFormat (null: "%s=%s\n") and its later key lines are
// dropped (as VLIBCFileSetKeyValue does, so a shell sourcing the file ends
// up with the new value), the keys of pSetHash not met are appended in slot
// order. Keys are deleted from both hashes as they are used. A missing file is created (mode 0644, the caller's real
// user/group). Returns the number of lines replaced, removed or appended; -1 with 0x0D00, 0x0200, 0x0900, 0x0B00,
// 0x2700, 0x2800. On failure the file is unchanged.
int VLIBCFileSetKeys(const char *szFile, VLIBC_SZHASH *pSetHash, VLIBC_SZHASH *pRemoveHash, const char *szFormat);

// Reads "key<sep>value" lines of szFile into *ppHash (which may move). szSep
// holds the separator characters. pWanted (null or empty: every line) names
// the keys wanted; then the first line of each key wins and reading stops
// when all were found, else a later line overwrites an earlier one.
// Returns the record count of the hash afterwards; -1 with 0x0D00, 0x0200,
// 0x0900 (or the hash's code when storing fails).
int VLIBCFileGetKeys(const char *szFile, VLIBC_SZLIST *pWanted, VLIBC_SZHASH **ppHash, const char *szSep);

// Returns 1 when the value of szKey equals szExpected ignoring ASCII case,
// 0 when it differs or cannot be read (0x0D00 for a null argument),
// resultIfMissing when the key has no value.
int VLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected, int resultIfMissing);

// Returns 1 when szLine is a key line of szKey, else 0 (0 with 0x0D00 for a
// null argument). szLine is cut at its first '=': pass a copy.
int VLIBCFileLineKeyMatch(char *szLine, const char *szKey);

// Takes every named lock in lockBits (OR the flock mode, 5 or 6) in table
// order, trying 20 x waitSeconds + 1 times 50 ms apart. Nested holds are
// counted; a held shared lock is never upgraded to exclusive.
// Returns 0 when all are held; -1 with 0x0400 (not obtained, or upgrade
// asked), 0x0900 (a lock file cannot be created), 0x0C00 ("/tmp/lock/").
int VLIBCFileLock(uint32_t lockBits, int waitSeconds);

// Releases one hold of every named lock in lockBits held by this process.
// Returns 0; -1 with 0x0500 when releasing a flock failed (or a close failed).
int VLIBCFileUnlock(uint32_t lockBits);

// Sets szKey="szValue" in "/etc/vexoinfo.conf" under the exclusive
// lock_vexoinfo lock (5 s wait). Returns 0; -1 (0x0D00 for a null argument,
// the lock's or the write's code otherwise).
int VLIBCINFOSetKeyValue(const char *szKey, const char *szValue);

// The integer value of "maxdisks" in "/etc.defaults/vexoinfo.conf"; 0 on
// failure (logged).
int VLIBCConfMaxDisksGet(void);

// 1 when szKey's value in "/etc.defaults/vexoinfo.conf" is "yes" in any case;
// 0 otherwise (null key, missing key, value of 5 or more characters).
int VLIBCConfDefaultIsYes(const char *szKey);

// 1 when "/bin/get_key_value /etc.defaults/vexoinfo.conf supportraid" prints
// a text beginning with "yes" (any case), else 0. Cached per process.
int VLIBCConfSupportRaid(void);

// The same for "supportraidgroup", cached separately.
int VLIBCConfSupportRaidGroup(void);

// Writes the bare value of szKey in "/etc/vexoinfo.conf" to "/tmp/<key>"
// (through "/tmp/<key>.tmp"). Returns 0; -1 (logged when the file cannot be
// created, written or renamed; silent when the key is missing).
int VLIBCConfInfoCopyKeyValToTmp(const char *szKey);

// Reads the first line of "/tmp/<key>" (at most cbBuf-1 characters) into
// szBuf. Returns 0; -1 when the file is missing, -1 with 0x0D00 for a null
// key or buffer or a zero size.
int VLIBCConfInfoGetKeyValFromTmp(const char *szKey, char *szBuf, size_t cbBuf);
