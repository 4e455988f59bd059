// Package and system VERSION files. The input is the file. Whatever it
// holds, the readers return 0 with a valid record (non-zero build, combined
// version above 99, terminated model identifier of at most 32 characters,
// combined version computed from the fields) or -1 with one of their result
// codes, and the comparison of any two records read gives 0 or one of its
// codes.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updt_version.h"

namespace {

std::string gDir;
bool gPrivateLog = false;

// The comparison appends to the update log at its fixed path: it only runs
// where that path can be a private tmpfs (root, own mount namespace), never
// against the machine's own /var/log.
bool private_log(void)
{
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/var/log", "tmpfs", 0, "size=1m") == 0;
}

void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *fp = fopen(path.c_str(), "wbe");
    if (!fp) {
        abort();
    }
    if (size && fwrite(data, 1, size, fp) != size) {
        abort();
    }
    fclose(fp);
}

void remove_dir(void)
{
    unlink((gDir + "/VERSION").c_str());
    unlink((gDir + "/etc.defaults/VERSION").c_str());
    unlink((gDir + "/etc.defaults/vexoinfo.conf").c_str());
    rmdir((gDir + "/etc.defaults").c_str());
    rmdir(gDir.c_str());
}

void check_unique(const char *sz)
{
    if (strnlen(sz, UPDT_UNIQUE_SIZE) > UPDT_UNIQUE_SIZE - 1) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (gDir.empty()) {
        char tmpl[] = "/tmp/fuzz_version_XXXXXX";
        if (!mkdtemp(tmpl)) {
            abort();
        }
        gDir = tmpl;
        atexit(remove_dir);
        gPrivateLog = private_log();
        mkdir((gDir + "/etc.defaults").c_str(), 0755);
        const uint8_t info[] = "unique=\"vexo_x\"\n";
        write_file(gDir + "/etc.defaults/vexoinfo.conf", info, sizeof(info) - 1);
    }
    write_file(gDir + "/VERSION", data, size);
    write_file(gDir + "/etc.defaults/VERSION", data, size);

    PATCH_VERSION_INFO patch = {};
    int patchResult = 0;
    int patchRc = UPDTReadPatchVersion(gDir.c_str(), &patch, &patchResult);
    if (patchRc == 0) {
        check_unique(patch.szUnique);
        if (patch.buildNumber == 0 || patch.vxosVersion <= 99 ||
            patch.vxosVersion != patch.majorVersion * 100 + patch.minorVersion % 100) {
            abort();
        }
    } else if (patchRc != -1 || (patchResult != 7 && patchResult != 9)) {
        abort();
    }

    SYS_VERSION_INFO sys = {};
    int sysResult = 0;
    int sysRc = UPDTReadSystemVersion(gDir.c_str(), &sys, &sysResult);
    if (sysRc == 0) {
        check_unique(sys.szUnique);
        if (sys.buildNumber == 0 || sys.vxosVersion <= 99) {
            abort();
        }
    } else if (sysRc != -1 || sysResult != 6) {
        abort();
    }

    // Network install only: the other rule writes the message file.
    if (gPrivateLog && patchRc == 0 && sysRc == 0) {
        int result = 0;
        int rc = UPDTCompareVersion(&sys, &patch, 1, 1, &result);
        if (rc != 0 && (rc != -1 || (result != 10 && result != 13))) {
            abort();
        }
    }
    return 0;
}
