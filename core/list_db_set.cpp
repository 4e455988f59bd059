/*
 * Stores a list under a key in a hash database file. It builds the database key from szKey and
 * fHidden, packs the list into one heap block, opens the file (creating it if needed), puts the
 * pair, syncs and closes. A failed open sets an open error; a failed put, sync or close sets a
 * write error; both return -1.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include <db_185.h>

#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_list_db.h"

int VLIBCListDBSet(const char *szDbPath, const char *szKey, const VLIBC_SZLIST *pList, int fHidden) {
    VLIBC_CHECK_ARG(nullptr != szDbPath, szDbPath, -1);
    VLIBC_CHECK_ARG(nullptr != szKey, szKey, -1);
    VLIBC_CHECK_ARG(nullptr != pList, pList, -1);

    char szDbKey[VLIBI_LISTDB_KEY_MAX];
    int cbKey = VLIBIListDBKey(szKey, fHidden, szDbKey, sizeof(szDbKey));
    if (cbKey < 0) {
        return -1;
    }
    // The packed block is pList->cbTotal bytes long, the same length stored as the value below;
    // the guard frees it on every return.
    void *pPacked = VLIBCListDBPack(pList, pList->cbTotal);
    if (nullptr == pPacked) {
        return -1;
    }
    VLIBCHeapGuard packed(pPacked);

    DB *pDb = dbopen(szDbPath, O_CREAT | O_RDWR | O_CLOEXEC, 0644, DB_HASH, nullptr);
    if (nullptr == pDb) {
        VLOG(LOG_ERR, "dbopen(%s) failed, errno = %d, %s", szDbPath, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    DBT key{szDbKey, static_cast<size_t>(cbKey)};
    DBT value{pPacked, static_cast<size_t>(pList->cbTotal)};
    int rc = 0;
    // With flags 0, put replaces any value already stored under this key.
    if (0 != pDb->put(pDb, &key, &value, 0)) {
        VLOG(LOG_ERR, "put of key %s into %s failed, errno = %d, %s", szDbKey, szDbPath, errno, strerror(errno));
        rc = -1;
    } else if (0 != pDb->sync(pDb, 0)) {
        VLOG(LOG_ERR, "sync of %s failed, errno = %d, %s", szDbPath, errno, strerror(errno));
        rc = -1;
    }
    // Close runs even after a failed put or sync so the handle is always released, and its own
    // failure also makes the call fail.
    if (0 != pDb->close(pDb)) {
        VLOG(LOG_ERR, "close of %s failed, errno = %d, %s", szDbPath, errno, strerror(errno));
        rc = -1;
    }
    if (rc < 0) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
    }
    return rc;
}
