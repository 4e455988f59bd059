// vexo-pkginfo: reads an update package and says what the updater would do
// with it: the VERSION fields, the verdict of the version and model rules
// against a system VERSION and settings file, each boot image with its size
// and its checksum.vexo record, and, given a dump of the FIS directory, the
// flash plan with the vendor requests that carry it out.
//
// Method: every decision is the updater's own routine (UPDTReadPatchVersion,
// UPDTReadSystemVersion, UPDTVersionRule, UPDTSameModel, UPDTBuildPatchPlan,
// ErrUPDTAdjustPartitionSize, VEXOCksumVerifyRecord), so what is printed is
// what an update does. Nothing is written: the package is only read, the
// system files are read where they lie (a private copy in a scratch
// directory when given by name, removed at the end), the FIS directory comes
// from a file. Exit status: 0 when the update would be accepted, else the
// result code the updater would exit with (2 for a usage error).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "updt_driver.h"
#include "updt_patch.h"
#include "updt_status.h"
#include "updt_version.h"
#include "vexo_mtd.h"
#include "vlibc_guard.h"
#include "vlibc_io.h"

namespace {

// DEFAULT_ERASE_SIZE is the erase block used for the flash plan when --erase-size is not given,
// and MAX_FIS_RECORDS caps how many records read_fis keeps from a dump.
enum : uint32_t {
    DEFAULT_ERASE_SIZE = 0x20000,
    MAX_FIS_RECORDS = 64,  // a FIS directory block holds far fewer
    LINE_SIZE = 512,
};

// Printed to standard output for --help and to standard error when the options cannot be parsed.
const char kUsage[] =
    "usage: vexo-pkginfo PACKAGE-DIR [--system-version FILE] [--info FILE] [--network-install]\n"
    "                    [--fis DUMP] [--erase-size BYTES] [--redboot DUMP] [--disk]\n";

// Filled by parse_options; a null path means the option was not given, and when both
// szSystemVersion and szInfo are null the real system files under "/" are read in place.
struct OPTIONS {
    const char *szPackage = nullptr;
    const char *szSystemVersion = nullptr;
    const char *szInfo = nullptr;
    const char *szFis = nullptr;
    const char *szRedBoot = nullptr;
    uint32_t eraseSize = DEFAULT_ERASE_SIZE;
    bool blDisk = false;
    bool blNetworkInstall = false;
};

// Reads a whole regular file through the checked open and stops at the first short read, so a file
// whose length is an exact multiple of 64 KiB costs one more read that returns 0; callers print
// errno when it returns false.
bool read_file(const char *szPath, std::string *out) {
    VLIBCFdGuard fd(VLIBCFileOpenChecked(AT_FDCWD, szPath, O_RDONLY, 0, S_IFREG, 0, nullptr));
    if (fd.fd < 0) {
        return false;
    }
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = VLIBCReadFull(fd.fd, buf, sizeof(buf));
        if (n < 0) {
            return false;
        }
        out->append(buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof(buf)) {
            return true;
        }
    }
}

// A private root holding copies of the two system files, for
// UPDTReadSystemVersion, which reads them below a root directory.
struct ScratchRoot {
    // Empty until mkdtemp succeeds, so a root that was never created is not cleaned up.
    std::string dir;
    // Removes the two copies before etc.defaults and that before the root, because rmdir only
    // removes empty directories; each failure is ignored, so a root that make_root left half built
    // is still removed as far as it got.
    ~ScratchRoot() {
        if (dir.empty()) {
            return;
        }
        (void)unlink((dir + "/etc.defaults/VERSION").c_str());
        (void)unlink((dir + "/etc.defaults/vexoinfo.conf").c_str());
        (void)rmdir((dir + "/etc.defaults").c_str());
        (void)rmdir(dir.c_str());
    }
};

// O_EXCL and O_NOFOLLOW make the open fail when anything, a symbolic link included, already exists
// at the target; the copy is mode 0600 and counts only when every byte is written.
bool copy_into(const char *szFrom, const std::string &to) {
    std::string data;
    if (!read_file(szFrom, &data)) {
        fprintf(stderr, "vexo-pkginfo: cannot read %s: %s\n", szFrom, strerror(errno));
        return false;
    }
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    VLIBCFdGuard guard(fd);
    return VLIBCWriteAll(fd, data.data(), data.size()) == 0;
}

// root->dir is set right after mkdtemp so the ScratchRoot destructor removes whatever follows even
// when a later step fails; a file not named falls back to the real system path, so giving only
// --info still copies the real VERSION.
bool make_root(const OPTIONS &o, ScratchRoot *root) {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/vexo-pkginfo.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable NUL-terminated buffer rather than
    // the string's own data.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        return false;
    }
    root->dir = buf.data();
    if (mkdir((root->dir + "/etc.defaults").c_str(), 0700) != 0) {
        return false;
    }
    const char *szInfo = o.szInfo ? o.szInfo : "/etc.defaults/vexoinfo.conf";
    const char *szVersion = o.szSystemVersion ? o.szSystemVersion : "/etc.defaults/VERSION";
    return copy_into(szVersion, root->dir + "/etc.defaults/VERSION") &&
           copy_into(szInfo, root->dir + "/etc.defaults/vexoinfo.conf");
}

// Prints the refusal with the result's key, or "?" when UPDTResultKey gives none, and returns the
// code unchanged so callers can write return refuse(...).
int refuse(int result, const char *szWhy) {
    const char *key = UPDTResultKey(result);
    printf("  decision: refused, result %d %s (%s)\n", result, key ? key : "?", szWhy);
    return result;
}

// The version and model rules in the order the analysis applies them.
// Returns 0 or the result code.
int print_gate(const OPTIONS &o, const PATCH_VERSION_INFO &patch) {
    printf("\nversion and model rules\n");
    // Declared here so the copies outlive UPDTReadSystemVersion and are removed when this function
    // returns by any path.
    ScratchRoot scratch;
    const char *szRoot = "/";
    // A private root is built only when a system file is named; otherwise the updater's routine
    // reads the live files below "/".
    if (o.szSystemVersion || o.szInfo) {
        if (!make_root(o, &scratch)) {
            return refuse(UPDT_RESULT_READ_VER, "the system files given cannot be read");
        }
        szRoot = scratch.dir.c_str();
    }
    printf("  system files: %s, %s\n", o.szSystemVersion ? o.szSystemVersion : "/etc.defaults/VERSION",
           o.szInfo ? o.szInfo : "/etc.defaults/vexoinfo.conf");
    SYS_VERSION_INFO sys = {};
    int result = 0;
    // On failure the routine stores the result code in result, which also picks which reason is
    // printed.
    if (UPDTReadSystemVersion(szRoot, &sys, &result) != 0) {
        return refuse(result, result == UPDT_RESULT_READ_MOD ? "the system's unique cannot be read"
                                                             : "the system VERSION cannot be read");
    }
    printf("  system: unique=\"%s\" version %d.%d.%d.%d (combined %d)\n", sys.szUnique, sys.majorVersion,
           sys.minorVersion, sys.buildPhase, sys.buildNumber, sys.vxosVersion);
    const char *szMessage = nullptr;
    // The network-install flag is passed as 1 or 0; when the rule refuses, the result code alone
    // chooses among the three reasons shown.
    if (UPDTVersionRule(&sys, &patch, o.blNetworkInstall ? 1 : 0, 0, &result, &szMessage) != 0) {
        int rc = refuse(result, result == UPDT_RESULT_PATCH     ? "a major version is 1 or less"
                                : result == UPDT_RESULT_VERSION ? "the package's build is not newer"
                                                                : "the running system is too old for it");
        if (szMessage) {
            printf("  extramsg: \"%s\"\n", szMessage);
        }
        return rc;
    }
    // The model comparison runs only once the version rule has passed, matching the order the
    // analysis applies them.
    if (!UPDTSameModel(sys.szUnique, patch.szUnique)) {
        return refuse(UPDT_RESULT_COMPANY, "the model identifiers differ");
    }
    printf("  decision: accepted (build %d -> %d, same model)\n", sys.buildNumber, patch.buildNumber);
    printf("  not checked here: room on the system partition and the volumes%s\n",
           o.blNetworkInstall ? ", the system on the disks" : "");
    return 0;
}

// The checksum.vexo records naming szFile, in file order.
std::vector<std::string> checksum_records(const std::string &list, const char *szFile) {
    // Splits the list at each newline; a last line without a newline is still examined, and a
    // trailing newline ends the loop with pos equal to the size, so no empty line is tested.
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find('\n', pos);
        std::string line = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (UPDTChecksumLineNames(line.c_str(), szFile)) {
            out.push_back(line);
        }
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
    return out;
}

// First matching record or an empty string, which print_images reports as not listed.
std::string checksum_record(const std::string &list, const char *szFile) {
    std::vector<std::string> all = checksum_records(list, szFile);
    return all.empty() ? std::string() : all.front();
}

// Size of the package image szFile: UPDT_IMAGE_ABSENT when there is none,
// -3 when something other than a regular file is at the name.
int64_t image_size(const char *szDir, const char *szFile) {
    // The checked open both requires a regular file and fills st from the same descriptor; ENOENT
    // gives UPDT_IMAGE_ABSENT, and any other failure, such as a directory named "vendor", gives
    // -3.
    std::string path = std::string(szDir) + "/" + szFile;
    struct stat st;
    VLIBCFdGuard fd(VLIBCFileOpenChecked(AT_FDCWD, path.c_str(), O_RDONLY, 0, S_IFREG, 0, &st));
    if (fd.fd < 0) {
        return errno == ENOENT ? static_cast<int64_t>(UPDT_IMAGE_ABSENT) : -3;
    }
    return static_cast<int64_t>(st.st_size);
}

// Absent images are left out without a line; each present one is matched against its first
// checksum.vexo record, then the whole list is verified once more and its code printed in hex on
// failure.
void print_images(const OPTIONS &o) {
    printf("\nimages\n");
    std::string list;
    bool haveList = read_file((std::string(o.szPackage) + "/" + UPDT_CKSUM_FILE).c_str(), &list);
    // The images looked for, in the order they are printed.
    const char *const names[] = {"RedBoot.msys", "zImage", "rd.bin", "vendor", "RedBoot Config", "FIS Directory"};
    for (const char *name : names) {
        int64_t size = image_size(o.szPackage, name);
        if (size == UPDT_IMAGE_ABSENT) {
            continue;
        }
        if (size < 0) {
            printf("  %-16s not a regular file (the updater refuses it)\n", name);
            continue;
        }
        // Without a readable checksum.vexo every present image is reported as not listed.
        std::string rec = haveList ? checksum_record(list, name) : std::string();
        const char *verdict = "not listed in checksum.vexo";
        if (!rec.empty()) {
            verdict = VEXOCksumVerifyRecord(o.szPackage, rec.c_str()) == 0 ? "matches checksum.vexo"
                                                                           : "DIFFERS from checksum.vexo";
        }
        printf("  %-16s %10" PRId64 " bytes  %s\n", name, size, verdict);
    }
    if (!haveList) {
        printf("  checksum.vexo: none\n");
    } else {
        int rc = VEXOCksumVerify(o.szPackage);
        printf("  checksum.vexo as a whole: %s", rc == 0 ? "every record matches" : "fails");
        if (rc != 0) {
            printf(" (0x%04X)", static_cast<unsigned>(rc));
        }
        printf("\n");
    }
}

// Decodes fixed-size records until a first byte of 0xFF, a trailing partial record or
// MAX_FIS_RECORDS entries; a failed read leaves out empty.
bool read_fis(const char *szPath, std::vector<VEXO_FIS_RECORD> *out) {
    std::string raw;
    if (!read_file(szPath, &raw)) {
        fprintf(stderr, "vexo-pkginfo: cannot read %s: %s\n", szPath, strerror(errno));
        return false;
    }
    // As the MTD layer reads it: records up to the first one whose first
    // byte is 0xFF.
    for (size_t off = 0; off + VEXO_FIS_RECORD_SIZE <= raw.size() && out->size() < MAX_FIS_RECORDS;
         off += VEXO_FIS_RECORD_SIZE) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(raw.data()) + off;
        if (p[0] == 0xFF) {
            break;
        }
        VEXO_FIS_RECORD rec;
        VEXOFisRecordDecode(p, &rec);
        // Forcing the last name byte to NUL keeps printing and the name lookup inside the field
        // even when the dump has no terminator.
        rec.name[VEXO_FIS_NAME_SIZE - 1] = '\0';
        out->push_back(rec);
    }
    return true;
}

// Whether the boot loader image equals the flash dump as the updater
// compares them: the image padded with 0xFF to the partition's length.
bool boot_loader_unchanged(const OPTIONS &o) {
    // Any read failure and an image longer than the dump count as changed. Example: a 0x30000-byte
    // image against a 0x40000-byte dump gets 0x10000 bytes of 0xFF appended before the
    // byte-for-byte comparison.
    std::string flash, image;
    if (!read_file(o.szRedBoot, &flash) || !read_file((std::string(o.szPackage) + "/RedBoot.msys").c_str(), &image)) {
        return false;
    }
    if (image.size() > flash.size()) {
        return false;
    }
    image.append(flash.size() - image.size(), '\xFF');
    return image == flash;
}

// GetIdxByName returns a negative index when no record has the name, which is turned into null
// here.
const VEXO_FIS_RECORD *fis_entry(const std::vector<VEXO_FIS_RECORD> &fis, const char *szName) {
    int idx = GetIdxByName(szName, fis.data(), static_cast<int>(fis.size()));
    return idx < 0 ? nullptr : &fis[static_cast<size_t>(idx)];
}

// The flash plan and the requests UPDTDoPatch makes for it. Returns 0 or
// the result code.
int print_plan(const OPTIONS &o) {
    std::vector<VEXO_FIS_RECORD> fis;
    printf("\nflash plan (FIS directory %s, erase block 0x%X)\n", o.szFis, o.eraseSize);
    // An empty directory is refused the same way as an unreadable dump, since no plan can be
    // placed without records.
    if (!read_fis(o.szFis, &fis) || fis.empty()) {
        printf("  decision: refused, result %d %s (no FIS directory records)\n", UPDT_RESULT_PARTITION_INFO,
               UPDTResultKey(UPDT_RESULT_PARTITION_INFO));
        return UPDT_RESULT_PARTITION_INFO;
    }
    for (const VEXO_FIS_RECORD &r : fis) {
        printf("  fis %-16s 0x%08X 0x%08X 0x%08X\n", r.name, r.flash_base, r.size, r.data_length);
    }
    // The plan entries live in the updater's globals gPatchInfo and gPatchInfoCount, and the erase
    // block size in gEraseBlockSize, which UPDTBuildPatchPlan reads.
    UPDTLoadFlashPlan();
    gEraseBlockSize = o.eraseSize;
    // sizes and why run parallel to gPatchInfo, one slot per plan entry, and sizes is what
    // UPDTBuildPatchPlan receives.
    int64_t sizes[UPDT_PATCHINFO_MAX];
    const char *why[UPDT_PATCHINFO_MAX] = {};
    for (int i = 0; i < gPatchInfoCount; ++i) {
        sizes[i] = image_size(o.szPackage, gPatchInfo[i].file);
        // A name occupied by something other than a regular file ends the plan before it is built,
        // with the updater's plan result.
        if (sizes[i] == -3) {
            printf("  decision: refused, result %d %s (%s is not a regular file)\n", UPDT_RESULT_PATCH_PLAN,
                   UPDTResultKey(UPDT_RESULT_PATCH_PLAN), gPatchInfo[i].file);
            return UPDT_RESULT_PATCH_PLAN;
        }
        if (sizes[i] == UPDT_IMAGE_ABSENT) {
            why[i] = "no image in the package";
        } else if (strcmp(gPatchInfo[i].file, "RedBoot.msys") == 0) {
            if (o.szRedBoot == nullptr) {
                why[i] = "compared with /dev/mtd0 on the appliance; taken as changed";
            } else if (boot_loader_unchanged(o)) {
                sizes[i] = UPDT_IMAGE_UNCHANGED;
                why[i] = "the image equals the flash";
            }
        }
    }
    if (UPDTBuildPatchPlan(fis.data(), static_cast<int>(fis.size()), sizes) != 0) {
        printf(
            "  decision: refused, result %d %s (the images cannot be placed on this flash; the reason is on standard "
            "error)\n",
            UPDT_RESULT_PATCH_PLAN, UPDTResultKey(UPDT_RESULT_PATCH_PLAN));
        return UPDT_RESULT_PATCH_PLAN;
    }
    PATCHINFO plan[UPDT_PATCHINFO_MAX];
    // The size adjustment below works on this copy of all UPDT_PATCHINFO_MAX entries, and the
    // table and requests are printed from it.
    memcpy(plan, gPatchInfo, sizeof(plan));
    // The adjustment runs only when UPDTNeedResize reports a resize is needed, so an unchanged
    // layout never reaches it.
    if (UPDTNeedResize(plan, gPatchInfoCount) != 0 && ErrUPDTAdjustPartitionSize(plan, gPatchInfoCount) < 0) {
        return UPDT_RESULT_UNKNOWN;  // refused above already; the write would fail
    }
    printf("  %-16s %-10s %-10s %-10s %-10s %s\n", "partition", "action", "start", "size", "data", "");
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO &p = plan[i];
        const VEXO_FIS_RECORD *old = fis_entry(fis, p.part);
        const char *action = "skipped";
        // A skipped entry keeps the reason gathered above; an updated one has it replaced by its
        // move and resize note.
        std::string note = why[i] ? why[i] : "";
        // The action follows the resize sign first, then a changed base, else a plain rewrite.
        // Example: nresize 2 with a new base prints "grown" with the note "moved from 0x..., +2
        // erase blocks".
        if (p.fneedupdate == 1) {
            bool moved = old != nullptr && p.start != old->flash_base;
            action = p.nresize > 0 ? "grown" : p.nresize < 0 ? "shrunk" : moved ? "moved" : "rewritten";
            char buf[64];
            note.clear();
            if (moved) {
                snprintf(buf, sizeof(buf), "moved from 0x%08X", old->flash_base);
                note = buf;
            }
            if (p.nresize != 0) {
                snprintf(buf, sizeof(buf), "%s%+d erase blocks", note.empty() ? "" : ", ", p.nresize);
                note += buf;
            }
        }
        printf("  %-16s %-10s 0x%08X 0x%08X 0x%08X %s\n", p.part, action, p.start, p.size, p.datalen, note.c_str());
    }
    printf("  vendor requests, in order:\n");
    int n = 0;
    // A second pass over the same plan prints two requests per updated partition: the write to its
    // device, then its entry in the FIS directory on gszDevMtdPartition.
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO &p = plan[i];
        if (p.fneedupdate != 1) {
            continue;
        }
        const char *dev = SzUPDTGetDeviceByName(p.part);
        printf("    %s: move/resize to 0x%08X size 0x%08X; erase, write 0x%X bytes of %s, verify\n", dev ? dev : "?",
               p.start, p.size, p.datalen, p.file);
        printf("    %s: FIS entry [%s] flash_base 0x%08X size 0x%08X data_length 0x%08X\n", gszDevMtdPartition, p.part,
               p.start, p.size, p.datalen);
        ++n;
    }
    // n counts the updated partitions, so zero means the plan writes nothing.
    if (n == 0) {
        printf("    none: no partition is written\n");
    }
    return 0;
}

// The disk boot partition update: the plan (a required image missing fails
// it), the install (each image's records of checksum.vexo become the
// partition's list; an image without one fails it, and so does a run with
// nothing to install) and the verification of the installed list.
// Returns 0 or the result code, in the order the updater meets them.
int print_disk_plan(const OPTIONS &o) {
    printf("\ndisk boot partition plan\n");
    // Loads the disk plan into the same gPatchInfo globals that the flash plan uses.
    UPDTLoadDiskPlan();
    std::string list;
    bool haveList = read_file((std::string(o.szPackage) + "/" + UPDT_CKSUM_FILE).c_str(), &list);
    // Each stage keeps the first code it meets, through the x ? x : code pattern; the final result
    // prefers the plan's code over the install's and the install's over the verification's.
    int planResult = 0, installResult = 0, verifyResult = 0, installed = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO &p = gPatchInfo[i];
        int64_t size = image_size(o.szPackage, p.file);
        if (size == -3) {
            printf("  %-8s not a regular file: the plan fails\n", p.file);
            planResult = planResult ? planResult : UPDT_RESULT_PATCH_PLAN;
            continue;
        }
        if (size == UPDT_IMAGE_ABSENT) {
            if (p.frequired == 1) {
                printf("  %-8s missing from the package, and required: the plan fails\n", p.file);
                planResult = planResult ? planResult : UPDT_RESULT_PATCH_PLAN;
            } else {
                printf("  %-8s kept: the partition's own image stays\n", p.file);
            }
            continue;
        }
        // Every present image counts toward installed, even one that later fails its record
        // checks.
        ++installed;
        std::vector<std::string> recs = haveList ? checksum_records(list, p.file) : std::vector<std::string>();
        if (recs.empty()) {
            printf("  %-8s installed, but checksum.vexo has no record of it: the install fails\n", p.file);
            installResult = installResult ? installResult : UPDT_RESULT_SPACE;
            continue;
        }
        bool match = true;
        // All of an image's records must verify, and once one fails the && skips verifying the
        // rest.
        for (const std::string &r : recs) {
            match = match && VEXOCksumVerifyRecord(o.szPackage, r.c_str()) == 0;
        }
        if (match) {
            printf("  %-8s installed (%" PRId64 " bytes), its record becomes the partition's\n", p.file, size);
        } else {
            printf("  %-8s installed, but it DIFFERS from its record: the verification fails\n", p.file);
            verifyResult = UPDT_RESULT_BOOT_LOCK;
        }
    }
    // Example: a package holding only optional images, all of them absent, leaves installed at 0
    // and fails the install with UPDT_RESULT_SPACE.
    if (installed == 0 && installResult == 0) {
        printf("  nothing to install: the install fails\n");
        installResult = UPDT_RESULT_SPACE;
    }
    int result = planResult ? planResult : installResult ? installResult : verifyResult;
    if (result != 0) {
        printf("  decision: refused, result %d %s\n", result, UPDTResultKey(result));
    }
    return result;
}

int parse_options(int argc, char **argv, OPTIONS *o) {
    static const struct option longopts[] = {{"system-version", required_argument, nullptr, 's'},
                                             {"info", required_argument, nullptr, 'i'},
                                             {"fis", required_argument, nullptr, 'f'},
                                             {"erase-size", required_argument, nullptr, 'e'},
                                             {"redboot", required_argument, nullptr, 'b'},
                                             {"network-install", no_argument, nullptr, 'n'},
                                             {"disk", no_argument, nullptr, 'd'},
                                             {"help", no_argument, nullptr, 'h'},
                                             {nullptr, 0, nullptr, 0}};
    int c;
    // Only -h is a short option; each long option returns the letter given in longopts.
    while ((c = getopt_long(argc, argv, "h", longopts, nullptr)) != -1) {
        switch (c) {
            case 's':
                o->szSystemVersion = optarg;
                break;
            case 'i':
                o->szInfo = optarg;
                break;
            case 'f':
                o->szFis = optarg;
                break;
            case 'b':
                o->szRedBoot = optarg;
                break;
            case 'n':
                o->blNetworkInstall = true;
                break;
            case 'd':
                o->blDisk = true;
                break;
            case 'e': {
                char *end = nullptr;
                errno = 0;
                unsigned long v = strtoul(optarg, &end, 0);
                // strtoul with base 0 accepts decimal, 0x hex or leading-0 octal; empty text,
                // trailing characters, zero, an out-of-range errno and anything above 0x10000000
                // are all refused.
                if (errno != 0 || end == optarg || *end != '\0' || v == 0 || v > 0x10000000UL) {
                    fprintf(stderr, "vexo-pkginfo: bad erase size %s\n", optarg);
                    return -1;
                }
                o->eraseSize = static_cast<uint32_t>(v);
                break;
            }
            case 'h':
                fputs(kUsage, stdout);
                // --help prints the usage and exits at once with status 0, before any package is
                // read.
                exit(0);
            default:
                return -1;
        }
    }
    // Exactly one argument besides the options, the package directory, must remain.
    if (optind + 1 != argc) {
        return -1;
    }
    o->szPackage = argv[optind];
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // The updater's own diagnostics say why a rule or the plan refused the
    // package: they go to standard error as well as to syslog.
    openlog("vexo-pkginfo", LOG_PERROR, LOG_USER);
    OPTIONS o;
    if (parse_options(argc, argv, &o) != 0) {
        fputs(kUsage, stderr);
        return 2;
    }
    printf("package %s\n", o.szPackage);
    PATCH_VERSION_INFO patch = {};
    int result = 0;
    printf("\nVERSION\n");
    // Without the package's VERSION nothing else can be judged, so the run ends here with the
    // updater's result.
    if (UPDTReadPatchVersion(o.szPackage, &patch, &result) != 0) {
        refuse(result, result == UPDT_RESULT_READ_PATCH_MOD ? "the package's unique cannot be read"
                                                            : "the package VERSION cannot be read");
        printf("\nverdict: the update would be refused with result %d %s\n", result, UPDTResultKey(result));
        return result;
    }
    printf("  unique=\"%s\"\n  version %d.%d.%d.%d (combined %d)\n", patch.szUnique, patch.majorVersion,
           patch.minorVersion, patch.buildPhase, patch.buildNumber, patch.vxosVersion);
    printf("  extractsize %" PRId64 " KB, packageextractsize %" PRId64 " KB, indexdbextractsize %" PRId64 " KB\n",
           patch.extractSize, patch.packageExtractSize, patch.indexdbExtractSize);
    // The images are listed whatever the verdict, but a plan is built only when the rules accepted
    // the package.
    result = print_gate(o, patch);
    print_images(o);
    // --disk takes precedence when --fis is given as well.
    if (o.blDisk && result == 0) {
        result = print_disk_plan(o);
    } else if (o.szFis && result == 0) {
        result = print_plan(o);
    } else if (o.szFis || o.blDisk) {
        // The updater stops at the analysis and never builds a plan.
        printf("\n%s plan: not reached, the analysis refuses the package first\n", o.blDisk ? "disk" : "flash");
    }
    if (result == 0) {
        printf("\nverdict: the update would be accepted\n");
    } else {
        printf("\nverdict: the update would be refused with result %d %s\n", result, UPDTResultKey(result));
    }
    return result;
}
