// Version and model records of the running system and of an update package,
// and the checks that decide whether the package may be installed.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    UPDT_UNIQUE_SIZE = 33,          // model identifier, 32 characters
    UPDT_VERSION_TEXT_MAX = 16384,  // a package VERSION file larger than this is refused
};

// The content of a package VERSION file, read once (terminated: text[n] is 0).
struct UPDT_VERSION_TEXT {
    size_t n;
    char text[UPDT_VERSION_TEXT_MAX + 2];
};

// The running or installed system. Field order is the appliance's.
struct SYS_VERSION_INFO {
    char szUnique[UPDT_UNIQUE_SIZE];
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t vxosVersion;  // major * 100 + minor % 100
    int32_t buildNumber;
    int32_t buildPhase;
};

// The update package. Build phase and combined version are in the opposite
// order from SYS_VERSION_INFO. Sizes are in KB.
struct PATCH_VERSION_INFO {
    char szUnique[UPDT_UNIQUE_SIZE];
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t buildPhase;
    int32_t buildNumber;
    int32_t vxosVersion;
    int64_t extractSize;
    int64_t packageExtractSize;
    int64_t indexdbExtractSize;
};

// Reads "<root>/etc.defaults/vexoinfo.conf" ("unique") and
// "<root>/etc.defaults/VERSION" into *pInfo.
// Returns 0; -1 with *pResult = 8 (model identifier) or 6 (version keys or
// invalid numbers); -1 without storing anything for absent arguments.
int UPDTReadSystemVersion(const char *szRoot, SYS_VERSION_INFO *pInfo, int *pResult);

// Reads "<dir>/VERSION" of an update package into *pInfo: the file is read
// once (UPDTLoadPatchVersionText) and every key comes from that content.
// Returns 0; -1 with *pResult = 7 (file or keys or numbers) or 9 (model
// identifier); -1 without storing anything for absent arguments.
int UPDTReadPatchVersion(const char *szDir, PATCH_VERSION_INFO *pInfo, int *pResult);

// UPDTReadPatchVersion for "VERSION" in the directory held by dirFd
// (AT_FDCWD: the working directory); szDir is only the name the messages
// show for that directory.
int UPDTReadPatchVersionAt(int dirFd, const char *szDir, PATCH_VERSION_INFO *pInfo, int *pResult);

// Reads the package version file szName (relative to dirFd) once into
// *pText: opened without following a link and without waiting on a FIFO,
// and only a regular file with one name, the owner-read bit, at least one
// byte and at most UPDT_VERSION_TEXT_MAX bytes (also while it is read).
// Returns 0; -1 with errno (ELOOP for a link, EMLINK for a second name,
// EINVAL for another kind, size or mode, or the error of the open or read).
int UPDTLoadPatchVersionText(int dirFd, const char *szName, UPDT_VERSION_TEXT *pText);

// Fills *pInfo from the content of a package version file; szPath is the
// file's name for the messages. Returns as UPDTReadPatchVersion.
int UPDTParsePatchVersion(const UPDT_VERSION_TEXT *pText, const char *szPath, PATCH_VERSION_INFO *pInfo, int *pResult);

// Decides whether pPatch may be installed over pSys.
// Returns 0; -1 with *pResult = 13 (major version 1 or less), 20 (system
// older than 4.0, only checked when blNetworkInstall is 0; "extramsg" set),
// 10 (build number not newer, or older when blEqualAllowed); -1 without
// storing anything for absent arguments.
int UPDTCompareVersion(const SYS_VERSION_INFO *pSys, const PATCH_VERSION_INFO *pPatch, int blNetworkInstall,
                       int blEqualAllowed, int *pResult);

// The rules of UPDTCompareVersion alone: the same decision, without its log
// lines, the update log or the message file. Returns 0 (*pResult = 0) or -1
// with *pResult = 13, 20 or 10 as UPDTCompareVersion; for 20,
// *ppszMessage (when given) receives the sentence UPDTCompareVersion puts
// into "extramsg", else null. -1 without storing anything for absent
// records or pResult.
int UPDTVersionRule(const SYS_VERSION_INFO *pSys, const PATCH_VERSION_INFO *pPatch, int blNetworkInstall,
                    int blEqualAllowed, int *pResult, const char **ppszMessage);

// 1 when the system's and the package's model identifiers name the same
// model (first 32 characters, letter case ignored), else 0.
int UPDTSameModel(const char *szSystem, const char *szPackage);

// The analysis of update mode: package and system versions, model, system
// partition and volume room and, during a network install, the system on
// the disks. Fills *pPatch. Returns 0 or the result code of the first check
// that failed.
int UPDTAnalyzePatch(int blNetworkInstall, PATCH_VERSION_INFO *pPatch);
