// The version rules and the analysis of update mode.
#include <cstdio>
#include <fcntl.h>
#include <strings.h>

#include "storage.h"
#include "updt_driver.h"
#include "updt_space.h"
#include "updt_status.h"
#include "updt_version.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"

namespace {

enum : int32_t {
    MIN_MAJOR_VERSION = 1,  // a major version of this or less is refused
    VXOS_22_FIRST = 200,    // at or below: upgrade to 2.2 first
    VXOS_40_FIRST = 399,    // at or below: upgrade to 4.0 first
};

enum : uint32_t { UNIQUE_COMPARE_LEN = 32, UPDT_LOG_LINE_SIZE = 256 };

}  // namespace

// Applies three rules in a fixed order: major version, then the VXOS rule (only outside a network
// install), then the build number. The first refusal stops the checks, writes its code to *pResult
// and returns -1. A null pSys, pPatch or pResult returns -1 without writing anything. *ppszMessage
// is set only by the VXOS rule.
int UPDTVersionRule(const SYS_VERSION_INFO *pSys, const PATCH_VERSION_INFO *pPatch, int blNetworkInstall,
                    int blEqualAllowed, int *pResult, const char **ppszMessage) {
    if (!pSys || !pPatch || !pResult) {
        return -1;
    }
    if (ppszMessage) {
        *ppszMessage = nullptr;
    }
    // Both sides are checked. For example, a system major of 1 with a patch major of 7 is refused
    // as UPDT_RESULT_PATCH before any build number is looked at.
    if (pSys->majorVersion <= MIN_MAJOR_VERSION || pPatch->majorVersion <= MIN_MAJOR_VERSION) {
        *pResult = UPDT_RESULT_PATCH;
        return -1;
    }
    // The two thresholds nest because 200 is below 399. A vxosVersion of 150 gets the 2.2 message,
    // and 300 gets the 4.0 message.
    if (!blNetworkInstall && pSys->vxosVersion <= VXOS_40_FIRST) {
        if (ppszMessage) {
            *ppszMessage = pSys->vxosVersion <= VXOS_22_FIRST ? UPDT_MSG_UPGRADE_22 : UPDT_MSG_UPGRADE_40;
        }
        *pResult = UPDT_RESULT_UNKNOWN;
        return -1;
    }
    // With a system build of 500, a patch build of 500 passes only when blEqualAllowed is nonzero.
    // A patch build of 499 is always refused.
    int blNewEnough =
        blEqualAllowed ? pPatch->buildNumber >= pSys->buildNumber : pPatch->buildNumber > pSys->buildNumber;
    if (!blNewEnough) {
        *pResult = UPDT_RESULT_VERSION;
        return -1;
    }
    *pResult = 0;
    return 0;
}

int UPDTSameModel(const char *szSystem, const char *szPackage) {
    // Compares case-insensitively and stops after 32 characters, so two strings that share their
    // first 32 characters count as the same model.
    return strncasecmp(szSystem, szPackage, UNIQUE_COMPARE_LEN) == 0 ? 1 : 0;
}

// Wraps UPDTVersionRule and logs the fields of whichever rule refused. For the VXOS refusal it
// also hands the rule's upgrade message to UPDTSetExtraMessage. On success it only logs and leaves
// *pResult as the caller set it.
int UPDTCompareVersion(const SYS_VERSION_INFO *pSys, const PATCH_VERSION_INFO *pPatch, int blNetworkInstall,
                       int blEqualAllowed, int *pResult) {
    if (!pSys || !pPatch || !pResult) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    int result = 0;
    const char *szMessage = nullptr;
    int rc = UPDTVersionRule(pSys, pPatch, blNetworkInstall, blEqualAllowed, &result, &szMessage);
    if (rc != 0 && result == UPDT_RESULT_PATCH) {
        VLOG(LOG_ERR, "orgMajorVersion=%d, patch version: %d", pSys->majorVersion, pPatch->majorVersion);
        *pResult = result;
        return -1;
    }
    if (rc != 0 && result == UPDT_RESULT_UNKNOWN) {
        VLOG(LOG_ERR, "orgVXOSVersion=%d", pSys->vxosVersion);
        UPDTSetExtraMessage(szMessage);
        *pResult = result;
        return -1;
    }
    // Reached by a build-number refusal and by success, so both log the two build numbers.
    VLOG(LOG_ERR, "orgBuildNumber = %d, newBuildNumber=%d", pSys->buildNumber, pPatch->buildNumber);
    if (rc != 0) {
        *pResult = result;
        return -1;
    }
    char szLine[UPDT_LOG_LINE_SIZE];
    snprintf(szLine, sizeof(szLine), "Upgrade from version %d.%d.%d.%d to version %d.%d.%d.%d", pSys->majorVersion,
             pSys->minorVersion, pSys->buildPhase, pSys->buildNumber, pPatch->majorVersion, pPatch->minorVersion,
             pPatch->buildPhase, pPatch->buildNumber);
    UPDTLog(szLine);
    return 0;
}

// Checks, in order: the package version file, system partition space, the running system's
// version, the model, and package space. A network install then also compares against the system
// on the disks. Returns 0, or the result code of the first failed check.
int UPDTAnalyzePatch(int blNetworkInstall, PATCH_VERSION_INFO *pPatch) {
    if (!pPatch) {
        VLOG(LOG_ERR, "bad parameters");
        return UPDT_RESULT_READ_PATCH_VER;
    }
    // The disk's root partition stays mounted at "/tmpRoot" only while the
    // analysis of a network install runs; every way out unmounts it.
    VLIBCMountGuard tmpRoot(blNetworkInstall ? UPDTUmount : nullptr, UPDT_TMP_ROOT);
    *pPatch = PATCH_VERSION_INFO{};
    int result = 0;

    // The package directory is the working directory: read there, not
    // through a name that another user may have pointed elsewhere since.
    if (UPDTReadPatchVersionAt(AT_FDCWD, gszUpdateDir, pPatch, &result) != 0) {
        return result;
    }
    if (!UPDTCheckSystemPartitionSize(pPatch->extractSize)) {
        UPDTSetExtraMessage(UPDT_MSG_SYSTEM_VOLUME);
        return UPDT_RESULT_SPACE;
    }
    SYS_VERSION_INFO sys = {};
    if (UPDTReadSystemVersion("/", &sys, &result) != 0) {
        return result;
    }
    // Against the running system an equal build is refused (0).
    if (UPDTCompareVersion(&sys, pPatch, blNetworkInstall, 0, &result) != 0) {
        return result;
    }
    if (!UPDTSameModel(sys.szUnique, pPatch->szUnique)) {
        VLOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", sys.szUnique, pPatch->szUnique);
        return UPDT_RESULT_COMPANY;
    }
    if (CheckPackageSize(pPatch->packageExtractSize) != 0) {
        return UPDT_RESULT_SPACE;
    }
    if (!blNetworkInstall) {
        return 0;
    }

    char szDev[UPDT_DEVICE_PATH_SIZE] = {};
    if (VEXOSysRootDevGet(szDev, sizeof(szDev)) != 0 || UPDTMountRootPartition(szDev, UPDT_TMP_ROOT) != 0) {
        VLOG(LOG_ERR, "fail to mount root partition at %s", UPDT_TMP_ROOT);
        return UPDT_RESULT_MOUNT_ROOT;
    }
    SYS_VERSION_INFO disk = {};
    if (UPDTReadSystemVersion(UPDT_TMP_ROOT, &disk, &result) != 0) {
        return 0;  // the disks hold no readable system
    }
    // Against the system on the disks an equal build is allowed (1).
    if (UPDTCompareVersion(&disk, pPatch, blNetworkInstall, 1, &result) != 0) {
        return result;
    }
    return 0;
}
