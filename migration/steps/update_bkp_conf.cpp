// UpdateBkpConf: the backup tasks' bkp_shares (share names separated by ",")
// become bkp_folders (folder paths separated by ":", "/a:/b").
#include <cstdlib>
#include <cstring>

#include "backup_task_files.h"
#include "updt_config.h"
#include "vlibc_lines.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

enum : size_t { BKP_FOLDERS_LIMIT = 4094 };

// "a,b" -> "/a:/b"; "" stays "". False when the result is not shorter than
// BKP_FOLDERS_LIMIT characters.
bool shares_to_folders(const char *szShares, char *szOut, size_t cbOut) {
    size_t n = 0;
    szOut[0] = '\0';
    if ('\0' == szShares[0]) {
        return true;
    }
    auto put = [&](char c) {
        if (n + 1 >= BKP_FOLDERS_LIMIT || n + 1 >= cbOut) {
            return false;
        }
        szOut[n++] = c;
        szOut[n] = '\0';
        return true;
    };
    if (!put('/')) {
        return false;
    }
    for (const char *p = szShares; '\0' != *p; ++p) {
        if (',' == *p) {
            if (!put(':') || !put('/')) {
                return false;
            }
        } else if (!put(*p)) {
            return false;
        }
    }
    return true;
}

// Writes what was converted so far. 0 or -1.
int write_edits(const char *szFile, const VLIBCSectionEdits &edits) {
    return (0 == edits.n || VLIBCFileEditSections(szFile, edits.p, edits.n, BACKUP_TASK_LINE_FORMAT) >= 0) ? 0 : -1;
}

// A copy of the hash block as it is, slot order and all, so the section is
// written exactly as the hash would write it now.
VLIBC_SZHASH *copy_hash(const VLIBC_SZHASH *pHash) {
    const size_t cb = static_cast<size_t>(pHash->cbArena) +
                      VLIBC_SZHASH_SLOT_SIZE * static_cast<size_t>(pHash->nSlots) + VLIBC_SZHASH_HEADER;
    VLIBC_SZHASH *p = static_cast<VLIBC_SZHASH *>(malloc(cb));
    if (nullptr != p) {
        memcpy(p, pHash, cb);
    }
    return p;
}

// Every section is converted in memory and the file is rewritten once with
// all of them. On a failure the sections converted before it are still
// written, as they would be one by one.
int convert_file(const char *szFile) {
    if (1 != VLIBCFileIsRegular(szFile)) {
        return 0;
    }
    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
    VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
    VLIBCSectionEdits edits;
    int ret = -1;
    if (nullptr == pHash || nullptr == pList) {
        VLOG(LOG_ERR, "Out of memory");
        goto out;
    }
    if (VLIBCFileEnumSection(szFile, &pList) < 0) {
        goto out;
    }
    edits.p =
        static_cast<VLIBC_SECTION_EDIT *>(calloc(static_cast<size_t>(pList->nItem) + 1, sizeof(VLIBC_SECTION_EDIT)));
    if (nullptr == edits.p) {
        VLOG(LOG_ERR, "Out of memory");
        goto out;
    }
    for (int32_t i = 0; i < pList->nItem; ++i) {
        const char *szSection = VLIBCSzListGet(pList, i);
        VLIBCSzHashEmpty(pHash);
        if (VLIBCFileGetSection(szFile, szSection, &pHash) < 0) {
            goto fail;
        }
        // A name met again was converted with its first section: every
        // section of a name is written as one.
        if (VLIBCSzListFind(pList, szSection) < i) {
            continue;
        }
        if (nullptr != VLIBCSzHashGetValue(pHash, "bkp_folders")) {
            if (nullptr == VLIBCSzHashRemoveKey(pHash, "bkp_shares")) {
                continue;
            }
        } else {
            const char *szShares = VLIBCSzHashGetValue(pHash, "bkp_shares");
            char szFolders[BKP_FOLDERS_LIMIT + 2];
            if (nullptr == szShares || !shares_to_folders(szShares, szFolders, sizeof(szFolders))) {
                VLOG(LOG_ERR, "Fail to convert bkp_share to bkp_folder in %s", szFile);
                goto fail;
            }
            if (VLIBCSzHashSetValue(&pHash, "bkp_folders", szFolders) < 0) {
                goto fail;
            }
            VLIBCSzHashRemoveKey(pHash, "bkp_shares");
        }
        VLIBC_SECTION_EDIT &e = edits.p[edits.n];
        e.szSection = szSection;
        e.pHash = copy_hash(pHash);
        if (nullptr == e.pHash) {
            VLOG(LOG_ERR, "Out of memory");
            goto fail;
        }
        ++edits.n;
    }
    if (0 != write_edits(szFile, edits)) {
        VLOG(LOG_ERR, "Fail to convert bkp_share to bkp_folder in %s", szFile);
        goto out;
    }
    ret = 0;
    goto out;
fail:
    (void)write_edits(szFile, edits);
out:
    VLIBCSzHashFree(pHash);
    VLIBCSzListFree(pList);
    return ret;
}

}  // namespace

int UpdateBkpConf(void) {
    if (0 != convert_file(kBackupTaskFiles[0].szFile)) {
        VLOG(LOG_ERR, "Failed to UpdateLocalBkpConf");
        return -1;
    }
    if (0 != convert_file(kBackupTaskFiles[1].szFile)) {
        VLOG(LOG_ERR, "Failed to UpdateNetBkpConf");
        return -1;
    }
    if (0 != convert_file(kBackupTaskFiles[2].szFile)) {
        VLOG(LOG_ERR, "Failed to UpdateS3BkpConf");
        return -1;
    }
    return 0;
}
