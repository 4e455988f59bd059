// UpdateBkpConf: the backup tasks' bkp_shares (share names separated by ",")
// become bkp_folders (folder paths separated by ":", "/a:/b").
#include <cstring>

#include "backup_task_files.h"
#include "updt_config.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

enum : size_t { BKP_FOLDERS_LIMIT = 4094 };

// "a,b" -> "/a:/b"; "" stays "". False when the result is not shorter than
// BKP_FOLDERS_LIMIT characters.
bool shares_to_folders(const char *szShares, char *szOut, size_t cbOut)
{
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

int convert_file(const char *szFile)
{
    if (1 != VLIBCFileIsRegular(szFile)) {
        return 0;
    }
    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
    VLIBC_SZLIST *pList = VLIBCSzListAlloc(0);
    int ret = -1;
    if (nullptr == pHash || nullptr == pList) {
        VLOG(LOG_ERR, "Out of memory");
        goto out;
    }
    if (VLIBCFileEnumSection(szFile, &pList) < 0) {
        goto out;
    }
    for (int32_t i = 0; i < pList->nItem; ++i) {
        const char *szSection = VLIBCSzListGet(pList, i);
        VLIBCSzHashEmpty(pHash);
        if (VLIBCFileGetSection(szFile, szSection, &pHash) < 0) {
            goto out;
        }
        if (nullptr != VLIBCSzHashGetValue(pHash, "bkp_folders")) {
            if (nullptr != VLIBCSzHashRemoveKey(pHash, "bkp_shares") &&
                VLIBCFileSetSection(szFile, szSection, nullptr, pHash, BACKUP_TASK_LINE_FORMAT) < 0) {
                goto out;
            }
            continue;
        }
        const char *szShares = VLIBCSzHashGetValue(pHash, "bkp_shares");
        char szFolders[BKP_FOLDERS_LIMIT + 2];
        if (nullptr == szShares || !shares_to_folders(szShares, szFolders, sizeof(szFolders))) {
            VLOG(LOG_ERR, "Fail to convert bkp_share to bkp_folder in %s", szFile);
            goto out;
        }
        if (VLIBCSzHashSetValue(&pHash, "bkp_folders", szFolders) < 0) {
            goto out;
        }
        VLIBCSzHashRemoveKey(pHash, "bkp_shares");
        if (VLIBCFileSetSection(szFile, szSection, nullptr, pHash, BACKUP_TASK_LINE_FORMAT) < 0) {
            VLOG(LOG_ERR, "Fail to convert bkp_share to bkp_folder in %s", szFile);
            goto out;
        }
    }
    ret = 0;
out:
    VLIBCSzHashFree(pHash);
    VLIBCSzListFree(pList);
    return ret;
}

}  // namespace

int UpdateBkpConf(void)
{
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
