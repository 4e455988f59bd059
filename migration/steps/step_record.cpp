/*
 * Keeps the pre-upgrade build number set for the table run and turns it into the record value. The
 * check functions compare a stored value with it, step_record_set puts it into a hash, and
 * step_info_set_keys writes such a hash to the information file under the settings lock.
 * UPDTStepRecordSetBuild must come first: while the build is 0, nothing matches and nothing is
 * set.
 */
#include "step_record.h"

#include <cstdio>
#include <cstring>

#include "updt_config.h"
#include "vlibc_file.h"

namespace {
// 0 means no table run is in progress.
int32_t gStepRecordBuild = 0;
// Holds "%d" of any int32_t: "-2147483648" is 11 characters plus its NUL.
enum : size_t { kRecordSize = 16 };
}  // namespace

void UPDTStepRecordSetBuild(int32_t buildNumber) { gStepRecordBuild = buildNumber; }

int32_t UPDTStepRecordBuild(void) { return gStepRecordBuild; }

bool step_record_value(char *szOut, size_t cbOut) {
    if (0 == gStepRecordBuild) {
        return false;
    }
    int n = snprintf(szOut, cbOut, "%d", static_cast<int>(gStepRecordBuild));
    // A truncated value counts as no record.
    return n > 0 && static_cast<size_t>(n) < cbOut;
}

bool step_record_matches(const char *szValue) {
    char szRecord[kRecordSize];
    // With build 42000, only the exact text "42000" matches: "4200" or "42000 " do not, and a null
    // value does not.
    return nullptr != szValue && step_record_value(szRecord, sizeof szRecord) && 0 == strcmp(szValue, szRecord);
}

bool step_record_in_file(const char *szFile, const char *szKey) {
    char szValue[kRecordSize] = "";
    // An absent key, an empty value or a read error all mean not recorded, so the step runs again.
    return VLIBCFileGetKeyValue(szFile, szKey, szValue, sizeof szValue, 0) > 0 && step_record_matches(szValue);
}

bool step_record_in_hash(VLIBC_SZHASH *pHash, const char *szKey) {
    return nullptr != pHash && step_record_matches(VLIBCSzHashGetValue(pHash, szKey));
}

bool step_record_set(VLIBC_SZHASH **ppHash, const char *szKey) {
    char szRecord[kRecordSize];
    return step_record_value(szRecord, sizeof szRecord) && VLIBCSzHashSetValue(ppHash, szKey, szRecord) >= 0;
}

int step_info_set_keys(VLIBC_SZHASH *pHash) {
    // The settings writers' wait, as a single key set would wait.
    constexpr int kLockWaitSeconds = 5;
    // Nothing is written when the lock cannot be taken.
    if (0 != VLIBCFileLock(VLIBC_LOCK_VEXOINFO | VLIBC_LOCK_EX_NB, kLockWaitSeconds)) {
        return -1;
    }
    int rc = VLIBCFileSetKeys(VLIBC_INFO_FILE, pHash, nullptr, "%s=\"%s\"\n") < 0 ? -1 : 0;
    if (0 != VLIBCFileUnlock(VLIBC_LOCK_VEXOINFO)) {
        rc = -1;
    }
    return rc;
}
