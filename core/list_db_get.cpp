/*
 * Looks a key up in a Berkeley DB 1.85 hash database and unpacks the stored value into a new
 * string list. The stored key is built from szKey and fHidden by VLIBIListDBKey. Null is returned
 * both for a missing key, with VLIBC_ERR_NOT_FOUND set, and on failure, so callers tell them apart
 * by the error code.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include <db_185.h>

#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_list_db.h"

VLIBC_SZLIST *VLIBCListDBGet(const char *szDbPath, const char *szKey, int fHidden) {
    VLIBC_CHECK_ARG(nullptr != szDbPath, szDbPath, nullptr);
    VLIBC_CHECK_ARG(nullptr != szKey, szKey, nullptr);

    char szDbKey[VLIBI_LISTDB_KEY_MAX];
    int cbKey = VLIBIListDBKey(szKey, fHidden, szDbKey, sizeof(szDbKey));
    if (cbKey < 0) {
        return nullptr;
    }
    DB *pDb = dbopen(szDbPath, O_RDONLY | O_CLOEXEC, 0, DB_HASH, nullptr);
    if (nullptr == pDb) {
        VLOG(LOG_ERR, "dbopen(%s) failed, errno = %d, %s", szDbPath, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return nullptr;
    }
    DBT key{szDbKey, static_cast<size_t>(cbKey)};
    DBT value{nullptr, 0};
    VLIBC_SZLIST *pList = nullptr;
    // get returns 0 when the key is found, 1 when it is absent and -1 on error.
    int rc = pDb->get(pDb, &key, &value, 0);
    if (0 == rc) {
        // The value belongs to the database until it is closed: unpack
        // (which copies) first.
        if (value.size > INT32_MAX) {
            // A size beyond INT32_MAX cannot be given to the 32-bit length that unpack takes.
            VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        } else {
            pList = VLIBCListDBUnpack(value.data, static_cast<int32_t>(value.size));
        }
    } else if (1 == rc) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
    } else {
        VLOG(LOG_ERR, "get of key %s from %s failed, errno = %d, %s", szDbKey, szDbPath, errno, strerror(errno));
        VLIBC_SET_ERR(VLIBC_ERR_READ);
    }
    pDb->close(pDb);
    return pList;
}
