/*
 * Holds the process-wide table of named lock files and a routine that empties it. Every entry
 * starts free, with no stream, reference count 0 and mode 0, and pairs a path built from the lock
 * directory and a per-lock name with its lock constant. VLIBIFileLockForgetAll walks all entries,
 * closes any open stream, resets the entry and keeps the caller's errno.
 */
#include "vlibi_file_lock.h"

#include <cerrno>

// Adjacent string literals join at compile time, so each path is the lock directory followed by
// the name: lock_pw becomes /tmp/lock/lock_pw.
VLIBI_FILE_LOCK gVlibiFileLockTable[VLIBC_LOCK_TABLE_SIZE] = {
    {nullptr, VLIBI_LOCK_DIR "lock_vexoinfo", VLIBC_LOCK_VEXOINFO, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_pw", VLIBC_LOCK_PW, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_gr", VLIBC_LOCK_GR, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_rc", VLIBC_LOCK_RC, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_host", VLIBC_LOCK_HOST, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_smb", VLIBC_LOCK_SMB, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_exports", VLIBC_LOCK_EXPORTS, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_nw", VLIBC_LOCK_NW, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_apple", VLIBC_LOCK_APPLE, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_snmp", VLIBC_LOCK_SNMP, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_win", VLIBC_LOCK_WIN, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_tapebkp", VLIBC_LOCK_TAPEBKP, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_connect", VLIBC_LOCK_CONNECT, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_usbidmap", VLIBC_LOCK_USBIDMAP, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_duseruid", VLIBC_LOCK_DUSERUID, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_dusergid", VLIBC_LOCK_DUSERGID, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_fstab", VLIBC_LOCK_FSTAB, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_hotswap", VLIBC_LOCK_HOTSWAP, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_space", VLIBC_LOCK_SPACE, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_ttys1", VLIBC_LOCK_TTYS1, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_srvmgr", VLIBC_LOCK_SRVMGR, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_vexomount", VLIBC_LOCK_VEXOMOUNT, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_lunbkptask", VLIBC_LOCK_LUNBKPTASK, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_lunbkp_env", VLIBC_LOCK_LUNBKP_ENV, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_pkg", VLIBC_LOCK_PKG, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_ftp_currlog", VLIBC_LOCK_FTP_CURRLOG, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_sshd_refernce", VLIBC_LOCK_SSHD_REFERNCE, 0, 0},
    {nullptr, VLIBI_LOCK_DIR "lock_sftp_currlog", VLIBC_LOCK_SFTP_CURRLOG, 0, 0},
};

void VLIBIFileLockForgetAll(void) {
    // fclose can set errno, so it is saved here and restored at the end to keep the caller's error
    // visible.
    int saved = errno;
    for (VLIBI_FILE_LOCK &e : gVlibiFileLockTable) {
        // A failed close is ignored, and the entry is cleared either way.
        if (nullptr != e.fp) (void)fclose(e.fp);
        e.fp = nullptr;
        e.refCount = 0;
        e.mode = 0;
    }
    errno = saved;
}
