// Reading the version records of the running system and of the package.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "updt_driver.h"
#include "updt_decimal.h"
#include "updt_format.h"
#include "updt_version.h"
#include "vlibc_file.h"
#include "vlibc_file_text.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

// Value buffers: each holds one character less than its size, so a longer
// value in the file is a read failure, not a cut number.
enum : uint32_t {
    // Read failure versus truncation is settled by read_key's return; a major of "10000" needs six
    // bytes and so fails rather than becoming "1000".
    MAJOR_SIZE = 5,
    MINOR_SIZE = 5,
    PHASE_SIZE = 17,
    BUILD_SIZE = 9,
    // Holds the three 64-bit size values of the patch, well past the 20 digits any of them can
    // have, so an overflow is caught by UPDTDecimal64 and not by the buffer.
    EXTRACT_SIZE = 128,
};

// Both system paths are joined after szRoot with "%s/%s", so a root of "/mnt/sys" reads
// "/mnt/sys//etc.defaults/VERSION".
#define SYS_INFO_FILE "/etc.defaults/vexoinfo.conf"
#define SYS_VERSION_FILE "/etc.defaults/VERSION"
// Relative: joined to the package directory, or opened relative to a directory descriptor.
#define PATCH_VERSION_FILE "VERSION"

// The buffer starts zeroed, so no bytes of an earlier value remain past a shorter one; callers
// treat a result below 1 as a missing key.
int read_key(const char *szFile, const char *szKey, char *szValue, size_t cbValue) {
    memset(szValue, 0, cbValue);
    return VLIBCFileGetKeyValue(szFile, szKey, szValue, cbValue, 0);
}

// Major 7 and minor 2 give 702; a minor of 123 gives 723, since only its last two digits count; a
// major of 0 gives at most 99, which both readers reject.
int combined_version(int32_t major, int32_t minor) { return major * 100 + minor % 100; }

}  // namespace

// Returns 0 and fills *pInfo only when every key reads and passes the range check; on bad
// parameters returns -1 without touching *pResult, otherwise sets it to UPDT_RESULT_READ_MOD for
// the info file or UPDT_RESULT_READ_VER for the version file.
int UPDTReadSystemVersion(const char *szRoot, SYS_VERSION_INFO *pInfo, int *pResult) {
    if (szRoot == nullptr || pInfo == nullptr || pResult == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    char szPath[UPDT_PATH_SIZE];
    char szUnique[UPDT_UNIQUE_SIZE];
    if (UPDTFormat(szPath, sizeof(szPath), "%s/%s", szRoot, SYS_INFO_FILE) != 0 ||
        read_key(szPath, "unique", szUnique, sizeof(szUnique)) < 1) {
        VLOG(LOG_ERR, "fail to read company in %s", szPath);
        *pResult = UPDT_RESULT_READ_MOD;
        return -1;
    }

    char szMajor[MAJOR_SIZE], szMinor[MINOR_SIZE], szPhase[PHASE_SIZE], szBuild[BUILD_SIZE];
    if (UPDTFormat(szPath, sizeof(szPath), "%s/%s", szRoot, SYS_VERSION_FILE) != 0) {
        VLOG(LOG_ERR, "fail to read major version in %s/%s", szRoot, SYS_VERSION_FILE);
        *pResult = UPDT_RESULT_READ_VER;
        return -1;
    }
    // The four keys are read in order and the first one missing is the only one named in the log.
    const char *szFailure = nullptr;
    if (read_key(szPath, "majorversion", szMajor, sizeof(szMajor)) < 1) {
        szFailure = "major version";
    } else if (read_key(szPath, "minorversion", szMinor, sizeof(szMinor)) < 1) {
        szFailure = "minor version";
    } else if (read_key(szPath, "buildphase", szPhase, sizeof(szPhase)) < 1) {
        szFailure = "buildphase";
    } else if (read_key(szPath, "buildnumber", szBuild, sizeof(szBuild)) < 1) {
        szFailure = "buildnumber";
    }
    if (szFailure != nullptr) {
        VLOG(LOG_ERR, "fail to read %s in %s", szFailure, szPath);
        *pResult = UPDT_RESULT_READ_VER;
        return -1;
    }

    // Built in a zeroed local and copied out last, so *pInfo keeps its old contents on every
    // failure.
    SYS_VERSION_INFO info = {};
    info.majorVersion = UPDTDecimal32(szMajor);
    info.minorVersion = UPDTDecimal32(szMinor);
    info.buildPhase = UPDTDecimal32(szPhase);
    info.buildNumber = UPDTDecimal32(szBuild);
    info.vxosVersion = combined_version(info.majorVersion, info.minorVersion);
    memcpy(info.szUnique, szUnique, sizeof(info.szUnique));
    info.szUnique[sizeof(info.szUnique) - 1] = '\0';

    // Major "0" with minor "99" gives 99 and is rejected; major "1" with minor "0" gives 100 and
    // passes.
    if (info.buildNumber == 0 || info.vxosVersion <= 99) {
        VLOG(LOG_ERR, "bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, szBuild, szMajor, szMinor);
        *pResult = UPDT_RESULT_READ_VER;
        return -1;
    }
    *pInfo = info;
    return 0;
}

// *pText is emptied first, so a failed load leaves n at 0 and an empty string; returns 0, or -1
// with errno set.
int UPDTLoadPatchVersionText(int dirFd, const char *szName, UPDT_VERSION_TEXT *pText) {
    pText->n = 0;
    pText->text[0] = '\0';
    // The package directory is its owner's: a link planted at the name, a
    // second name of a file only root may read, or a FIFO that never
    // answers must neither redirect, leak nor stall the read, and the size
    // of what is read is bounded.
    struct stat st;
    // The guard closes the descriptor on every return below.
    VLIBCFdGuard f(VLIBCFileOpenChecked(dirFd, szName, O_RDONLY, 0, S_IFREG, VLIBC_OPEN_SINGLE_LINK, &st));
    if (f.fd < 0) {
        return -1;
    }
    // A zero-byte file, one its owner may not read, or one past the bound fails with EINVAL before
    // any byte is read.
    if (st.st_size == 0 || (st.st_mode & S_IRUSR) == 0 || st.st_size > static_cast<off_t>(UPDT_VERSION_TEXT_MAX)) {
        errno = EINVAL;
        return -1;
    }
    // One byte more than the bound: a file that grew meanwhile is refused,
    // not cut.
    ssize_t n = VLIBCReadFull(f.fd, pText->text, UPDT_VERSION_TEXT_MAX + 1);
    // A count of 0 (the file emptied since the stat) and a count past the bound both give EINVAL;
    // a negative count keeps the read's own errno.
    if (n <= 0 || n > static_cast<ssize_t>(UPDT_VERSION_TEXT_MAX)) {
        if (n >= 0) {
            errno = EINVAL;
        }
        return -1;
    }
    pText->n = static_cast<size_t>(n);
    // n is at most the bound here, so the terminator lands within the bytes the read could fill.
    pText->text[n] = '\0';
    return 0;
}

// Parses text already in memory; szPath serves only the log. A missing "unique" gives
// UPDT_RESULT_READ_PATCH_MOD, every other failure UPDT_RESULT_READ_PATCH_VER, and bad parameters
// leave *pResult as it was.
int UPDTParsePatchVersion(const UPDT_VERSION_TEXT *pText, const char *szPath, PATCH_VERSION_INFO *pInfo, int *pResult) {
    if (pText == nullptr || szPath == nullptr || pInfo == nullptr || pResult == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    // Clears the value like read_key and searches only the first n bytes of the loaded text.
    auto get_key = [pText](const char *szKey, char *szValue, size_t cbValue) {
        memset(szValue, 0, cbValue);
        return VLIBCTextGetKeyValue(pText->text, pText->n, szKey, szValue, cbValue, 0);
    };
    char szUnique[UPDT_UNIQUE_SIZE];
    if (get_key("unique", szUnique, sizeof(szUnique)) < 1) {
        *pResult = UPDT_RESULT_READ_PATCH_MOD;
        return -1;
    }

    char szMajor[MAJOR_SIZE], szMinor[MINOR_SIZE], szPhase[PHASE_SIZE], szBuild[BUILD_SIZE];
    char szExtract[EXTRACT_SIZE], szPackage[EXTRACT_SIZE], szIndexdb[EXTRACT_SIZE];
    // Zeroed before the chain, because UPDTDecimal64 writes the three sizes straight into it;
    // nothing reaches *pInfo unless every check passes.
    PATCH_VERSION_INFO info = {};
    const char *szFailure = nullptr;
    if (get_key("majorversion", szMajor, sizeof(szMajor)) < 1) {
        szFailure = "Fail to read new major version";
    } else if (get_key("minorversion", szMinor, sizeof(szMinor)) < 1) {
        szFailure = "Fail to read new minor version";
    } else if (get_key("buildphase", szPhase, sizeof(szPhase)) < 1) {
        szFailure = "Fail to read new build phase";
    } else if (get_key("buildnumber", szBuild, sizeof(szBuild)) < 1) {
        szFailure = "Fail to read new build number";
    } else if (get_key("extractsize", szExtract, sizeof(szExtract)) < 1 ||
               UPDTDecimal64(szExtract, &info.extractSize) != 0 || info.extractSize < 0) {
        // A size past 64 bits is as unusable as a missing one, and so is a
        // negative one, which would pass every room check.
        szFailure = "Fail to get patch size";
    } else if (get_key("packageextractsize", szPackage, sizeof(szPackage)) < 1 ||
               UPDTDecimal64(szPackage, &info.packageExtractSize) != 0 || info.packageExtractSize < 0) {
        szFailure = "Fail to get package size";
    } else if (get_key("indexdbextractsize", szIndexdb, sizeof(szIndexdb)) < 1 ||
               UPDTDecimal64(szIndexdb, &info.indexdbExtractSize) != 0 || info.indexdbExtractSize < 0) {
        szFailure = "Fail to get indexdb size";
    }
    if (szFailure != nullptr) {
        VLOG(LOG_ERR, "%s", szFailure);
        *pResult = UPDT_RESULT_READ_PATCH_VER;
        return -1;
    }

    memcpy(info.szUnique, szUnique, sizeof(info.szUnique));
    info.szUnique[sizeof(info.szUnique) - 1] = '\0';
    info.majorVersion = UPDTDecimal32(szMajor);
    info.minorVersion = UPDTDecimal32(szMinor);
    info.buildPhase = UPDTDecimal32(szPhase);
    info.buildNumber = UPDTDecimal32(szBuild);
    // Combined exactly as for the system record.
    info.vxosVersion = combined_version(info.majorVersion, info.minorVersion);

    if (info.buildNumber == 0 || info.vxosVersion <= 99) {
        VLOG(LOG_ERR, "bad buildnumber or version of patch in [%s]: %s, %s, %s", szPath, szBuild, szMajor, szMinor);
        *pResult = UPDT_RESULT_READ_PATCH_VER;
        return -1;
    }
    *pInfo = info;
    return 0;
}

namespace {

// "VERSION" of szDir: opened by its whole path with blByPath, otherwise
// relative to dirFd, with szDir only naming the directory in the messages.
int read_patch_version(int dirFd, bool blByPath, const char *szDir, PATCH_VERSION_INFO *pInfo, int *pResult) {
    if (szDir == nullptr || pInfo == nullptr || pResult == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    char szPath[UPDT_PATH_SIZE];
    UPDT_VERSION_TEXT text;
    // The whole path is formatted even for a read through dirFd, for the messages and the parser;
    // a directory name too long for the buffer fails before any open.
    if (UPDTFormat(szPath, sizeof(szPath), "%s/%s", szDir, PATCH_VERSION_FILE) != 0) {
        VLOG(LOG_ERR, "the file [%s/%s]", szDir, PATCH_VERSION_FILE);
        *pResult = UPDT_RESULT_READ_PATCH_VER;
        return -1;
    }
    // With blByPath the joined path is opened relative to AT_FDCWD; otherwise the bare name is
    // opened inside dirFd.
    if (UPDTLoadPatchVersionText(dirFd, blByPath ? szPath : PATCH_VERSION_FILE, &text) != 0) {
        VLOG(LOG_ERR, "the file [%s]", szPath);
        *pResult = UPDT_RESULT_READ_PATCH_VER;
        return -1;
    }
    return UPDTParsePatchVersion(&text, szPath, pInfo, pResult);
}

}  // namespace

int UPDTReadPatchVersion(const char *szDir, PATCH_VERSION_INFO *pInfo, int *pResult) {
    // A relative szDir resolves against the current directory.
    return read_patch_version(AT_FDCWD, true, szDir, pInfo, pResult);
}

// The file read is "VERSION" inside dirFd; szDir only names it in messages.
int UPDTReadPatchVersionAt(int dirFd, const char *szDir, PATCH_VERSION_INFO *pInfo, int *pResult) {
    return read_patch_version(dirFd, false, szDir, pInfo, pResult);
}
