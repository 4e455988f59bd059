// The group-install tools, taken out of the unpacked root archive into the
// volume.
//
// Method: the tools end up under fixed names in the volume ("sbin/lvm",
// "usr/vexo/bin/spacetool", "lib/modules/dm-mod.ko"), whose top directory
// every user may write: any name on the way may be a link planted to steer
// the files elsewhere, and may be swapped at any moment. So tar never sees
// those names. It runs with its working directory set to a fresh directory
// of our own in the volume (mode 0700 and held open: no one else can add,
// swap or link anything inside it) and reads the archive from the
// descriptor the unpack wrote, not by its name. Each tool is then renamed
// from there into its directory in the volume, which is claimed one
// component at a time relative to the directory held before it (a link or
// another user's entry is set aside, never followed) and held open, so the
// rename lands in the directory that was checked. The work directory is on
// the same file system, so a tool appears under its name whole or not at
// all.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_format.h"
#include "updt_group_tools.h"
#include "updt_work_dir.h"
#include "vlibc_exec.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"
#include "vlibc_log.h"

namespace {

#define TAR_PROGRAM "/bin/tar"

// One tool: its directory below the volume and its name there.
struct GROUP_TOOL {
    const char *szDir;
    const char *szName;
};

const GROUP_TOOL kLvmTools[] = {{"sbin", "lvm"}, {"usr/vexo/bin", "spacetool"}};
const GROUP_TOOL kModuleTools[] = {{"lib/modules", "dm-mod.ko"}};

// Opens the directory szDir ("usr/vexo/bin") below the volume held by fdVol,
// claiming each component in the one held before it. Returns its
// descriptor, or -1 (logged).
int claim_tool_dir(int fdVol, const char *szDir, const char *szVolume) {
    char szPath[UPDT_PATH_SIZE];
    if (UPDTFormat(szPath, sizeof(szPath), "%s", szDir) != 0) {
        return -1;
    }
    VLIBCFdGuard held;
    int parent = fdVol;
    char *save = nullptr;
    for (char *comp = strtok_r(szPath, "/", &save); comp != nullptr; comp = strtok_r(nullptr, "/", &save)) {
        held.reset(VLIBCDirClaimAt(parent, comp, 0755));
        if (held.fd < 0) {
            VLOG(LOG_ERR, "fail to make %s/%s [%m]", szVolume, szDir);
            return -1;
        }
        parent = held.fd;
    }
    return held.release();
}

// Runs "tar -xf - MEMBERS" in the work directory with the archive as its
// standard input. Returns tar's exit status, or -1 when it could not be
// started or waited for.
int run_tar(int fdWork, int fdArchive, const GROUP_TOOL *pTools, size_t nTools) {
    char szMembers[2][UPDT_PATH_SIZE];
    const char *argv[6] = {"tar", "-xf", "-", nullptr, nullptr, nullptr};
    if (nTools > 2) {
        return -1;
    }
    for (size_t i = 0; i < nTools; ++i) {
        if (UPDTFormat(szMembers[i], sizeof(szMembers[i]), "%s/%s", pTools[i].szDir, pTools[i].szName) != 0) {
            return -1;
        }
        argv[3 + i] = szMembers[i];
    }
    if (lseek(fdArchive, 0, SEEK_SET) != 0) {
        VLOG(LOG_ERR, "fail to rewind the archive [%m]");
        return -1;
    }
    VLIBC_SPAWN spawn = {.szProg = TAR_PROGRAM, .argv = argv, .fdIn = fdArchive, .fdDir = fdWork};
    return VLIBCRun(&spawn);
}

// Extracts the tools into a work directory and renames them into their
// directories in the volume. Returns 0, or -1 (tar's failure is the
// caller's to log; everything else is logged here).
int extract_tools(int fdVol, int fdArchive, const GROUP_TOOL *pTools, size_t nTools, const char *szVolume) {
    char szWork[UPDT_PATH_SIZE];
    VLIBCFdGuard work(UPDTWorkDirMake(fdVol, ".VexoGroupTools", szWork, sizeof(szWork), szVolume));
    if (work.fd < 0) {
        return -1;
    }
    int rc = run_tar(work.fd, fdArchive, pTools, nTools) == 0 ? 0 : -1;
    for (size_t i = 0; rc == 0 && i < nTools; ++i) {
        char szMember[UPDT_PATH_SIZE];
        VLIBCFdGuard dir(claim_tool_dir(fdVol, pTools[i].szDir, szVolume));
        if (dir.fd < 0 || UPDTFormat(szMember, sizeof(szMember), "%s/%s", pTools[i].szDir, pTools[i].szName) != 0) {
            rc = -1;
        } else if (renameat(work.fd, szMember, dir.fd, pTools[i].szName) != 0) {
            VLOG(LOG_ERR, "fail to move %s to %s/%s [%m]", szMember, szVolume, pTools[i].szDir);
            rc = -1;
        }
    }
    UPDTWorkDirRemove(fdVol, work.fd, szWork);
    return rc;
}

}  // namespace

int UPDTExtractGroupTools(int fdVol, int fdArchive, const char *szArchive, const char *szVolume) {
    // The commands as the log shows them; tar itself gets no command line.
    char szCmd[UPDT_CMD_SIZE * 2];
    if (UPDTFormat(szCmd, sizeof(szCmd), TAR_PROGRAM " -xf %s -C %s sbin/lvm usr/vexo/bin/spacetool", szArchive,
                   szVolume) != 0) {
        return -1;
    }
    if (extract_tools(fdVol, fdArchive, kLvmTools, sizeof(kLvmTools) / sizeof(kLvmTools[0]), szVolume) != 0) {
        VLOG(LOG_ERR, "UPDTExecute(%s) fail.", szCmd);
        return -1;
    }
    if (UPDTFormat(szCmd, sizeof(szCmd), TAR_PROGRAM " -xf %s -C %s lib/modules/dm-mod.ko", szArchive, szVolume) == 0 &&
        extract_tools(fdVol, fdArchive, kModuleTools, sizeof(kModuleTools) / sizeof(kModuleTools[0]), szVolume) != 0) {
        VLOGLF(LOG_ERR, " failed to execute cmd=[%s]", szCmd);
    }
    return 0;
}
