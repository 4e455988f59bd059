// vexo-verify: what the upgrade scripts start instead of the package's own
// updater. With trusted keys installed it runs the package only when its
// signed manifest and every file check out, and then runs the copy of the
// updater it verified (never the file at its name, which may have changed
// since), with the verified manifest on an inherited descriptor. With no key
// installed it starts the package's updater as the scripts always did.
//
//   vexo-verify [-k KEYDIR] [-n] PKGDIR [UPDATER-ARG]...
//
// -n checks and exits (0: verified) without starting anything.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "updt_status.h"
#include "updt_verify.h"
#include "vlibc_guard.h"
#include "vlibc_log.h"

extern char **environ;

namespace {

constexpr const char *REFUSED_MESSAGE =
    "The update package is not signed by a trusted key or was changed after signing. Please download it again.";

void Usage() { fprintf(stderr, "usage: vexo-verify [-k KEYDIR] [-n] PKGDIR [UPDATER-ARG]...\n"); }

// The refusal as the user interface and the update log show a failed update
// (a check alone only says why).
int Refuse(const std::string &reason, bool checkOnly) {
    VLOG(LOG_ERR, "update package refused: %s", reason.c_str());
    if (checkOnly) {
        fprintf(stderr, "vexo-verify: refused: %s\n", reason.c_str());
        return UPDT_REFUSED_RESULT;
    }
    UPDTSetProgress('A', -static_cast<int>(UPDT_REFUSED_RESULT));
    UPDTSetExtraMessage(REFUSED_MESSAGE);
    char line[64];
    snprintf(line, sizeof(line), "Failed to accomplish the update! (errno = %d)", UPDT_REFUSED_RESULT);
    UPDTLog(line);
    return UPDT_REFUSED_RESULT;
}

// The manifest on a sealed in-memory file the updater inherits.
int ManifestFd(const std::string &manifest) {
    VLIBCFdGuard fd(memfd_create(UPDT_MANIFEST_NAME, MFD_ALLOW_SEALING));
    if (fd.fd < 0) {
        return -1;
    }
    for (size_t off = 0; off < manifest.size();) {
        ssize_t n = write(fd.fd, manifest.data() + off, manifest.size() - off);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        off += static_cast<size_t>(n);
    }
    if (lseek(fd.fd, 0, SEEK_SET) != 0 ||
        fcntl(fd.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return -1;
    }
    return fd.release();
}

}  // namespace

int main(int argc, char **argv) {
    openlog("vexo-verify", LOG_PID, LOG_USER);
    const char *keyDir = UPDT_KEY_DIR;
    bool checkOnly = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "-k") == 0 && i + 1 < argc) {
            keyDir = argv[++i];
        } else if (strcmp(argv[i], "-n") == 0) {
            checkOnly = true;
        } else if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        } else {
            Usage();
            return 2;
        }
    }
    if (i >= argc) {
        Usage();
        return 2;
    }
    const char *pkgDir = argv[i];
    std::vector<void *> keys;
    std::string reason;
    int nKeys = UPDTLoadTrustedKeys(keyDir, &keys, &reason);
    if (nKeys < 0) {
        return Refuse(reason, checkOnly);
    }
    VLIBCFdGuard dir(open(pkgDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0 || fchdir(dir.fd) != 0) {
        VLOG(LOG_ERR, "cannot enter the update package directory %s: errno = %d, %s", pkgDir, errno, strerror(errno));
        return 3;
    }
    std::vector<char *> args;
    args.push_back(const_cast<char *>("./updater"));
    for (int j = i + 1; j < argc; j++) {
        args.push_back(argv[j]);
    }
    args.push_back(nullptr);

    if (nKeys == 0) {
        if (checkOnly) {
            fprintf(stderr, "vexo-verify: no trusted key in %s: packages are not checked\n", keyDir);
            return 0;
        }
        // No key installed: the package runs as it always did.
        VLIBCFdGuard up(openat(dir.fd, "updater", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (up.fd >= 0) {
            closelog();
            fexecve(up.fd, args.data(), environ);
        }
        VLOG(LOG_ERR, "cannot start the package's updater: errno = %d, %s", errno, strerror(errno));
        return 3;
    }
    UPDT_VERIFIED v;
    int rc = UPDTVerifyPackage(dir.fd, keys, &v, &reason);
    UPDTFreeKeys(&keys);
    if (rc != 0) {
        return Refuse(reason, checkOnly);
    }
    VLIBCFdGuard upCopy(v.fdUpdater);
    VLOG(LOG_ERR, "update package verified: %s %d.%d.%d.%d, %zu entries", v.parsed.unique.c_str(), v.parsed.major,
         v.parsed.minor, v.parsed.phase, v.parsed.build, v.parsed.entries.size());
    if (checkOnly) {
        return 0;
    }
    VLIBCFdGuard mfd(ManifestFd(v.manifest));
    char fdText[16];
    if (mfd.fd < 0 || snprintf(fdText, sizeof(fdText), "%d", mfd.fd) <= 0 ||
        setenv(UPDT_MANIFEST_FD_ENV, fdText, 1) != 0) {
        return Refuse("cannot hand the manifest on", false);
    }
    closelog();
    fexecve(upCopy.fd, args.data(), environ);
    return Refuse(std::string("cannot start the verified updater: ") + strerror(errno), false);
}
