// Command line of the updater.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "updt_driver.h"
#include "updt_main.h"
#include "vlibc_log.h"

namespace {

enum : unsigned char { BANNER_KEY = 0x5A };
enum : uint32_t { BANNER_MAX = 64 };

// The banner is kept scrambled in the program image, so that it cannot be
// patched or searched for as plain text.
struct ScrambledText {
    unsigned char bytes[BANNER_MAX];
    uint32_t len;
};

consteval ScrambledText scramble(const char *sz)
{
    ScrambledText s = {};
    while (sz[s.len] != '\0' && s.len < BANNER_MAX) {
        s.bytes[s.len] = (unsigned char)(sz[s.len] ^ BANNER_KEY);
        ++s.len;
    }
    return s;
}

constexpr ScrambledText kBanner = scramble("VXOS firmware updater, (c) the VXOS team");

const char *const kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]",
    " -g: for group update",
    " -c: Do configuration upgrade",
    " -p: version file path for '-c' option ",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VexoUpgrade.tar, default to mv hda1.tgz to VexoUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
};

// Sets gszUpgradeVolume from a volume option. The volume buffer holds 31
// characters; a longer path is cut there, and the cut path, which is what
// the whole run will use, is logged.
void set_volume_cut(const char *szArg, int option)
{
    snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", szArg);
    if (strlen(szArg) >= sizeof(gszUpgradeVolume)) {
        VLOG(LOG_ERR, "updater: path of -%c cut to %zu characters: [%s]", option, sizeof(gszUpgradeVolume) - 1,
             gszUpgradeVolume);
    }
}

// Copies an argument that must not be cut. Returns 0, or -1 (logged).
int copy_whole(char *szOut, size_t cbOut, const char *szArg, int option)
{
    size_t len = strlen(szArg);
    if (len >= cbOut) {
        VLOG(LOG_ERR, "updater: argument of -%c is too long (%zu characters, at most %zu)", option, len,
             cbOut - 1);
        return -1;
    }
    memcpy(szOut, szArg, len + 1);
    return 0;
}

}  // namespace

void UPDTPrintUsage(void)
{
    char szBanner[BANNER_MAX + 1];
    for (uint32_t i = 0; i < kBanner.len; ++i) {
        szBanner[i] = (char)(kBanner.bytes[i] ^ BANNER_KEY);
    }
    szBanner[kBanner.len] = '\0';
    printf("%s\n", szBanner);
    for (const char *szLine : kUsage) {
        printf("%s\n", szLine);
    }
    fflush(stdout);
}

int UPDTParseOptions(int argc, char **argv, UPDT_OPTIONS *pOpt)
{
    *pOpt = UPDT_OPTIONS{};
    snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", UPDT_DEFAULT_VOLUME);
    gIsGroupUpdate = 0;

    int opt;
    while ((opt = getopt(argc, argv, UPDT_OPTION_STRING)) != -1) {
        switch (opt) {
        case 'h':
            UPDTPrintUsage();
            pOpt->blHelp = 1;
            return 0;
        case 'g':
            gIsGroupUpdate = 1;
            break;
        case 'x':
            pOpt->blDecompress = 1;
            break;
        case 'v':
            set_volume_cut(optarg, opt);
            break;
        case 'r':
            // -r names the volume of a boot-images-only run; a path that does
            // not fit is refused rather than cut into some other volume.
            if (copy_whole(gszUpgradeVolume, sizeof(gszUpgradeVolume), optarg, opt) != 0) {
                return -1;
            }
            pOpt->blImagesOnly = 1;
            break;
        case 'c':
            if (copy_whole(pOpt->szEvent, sizeof(pOpt->szEvent), optarg, opt) != 0) {
                return -1;
            }
            pOpt->blMigration = 1;
            break;
        case 'p':
            if (copy_whole(pOpt->szVersionFile, sizeof(pOpt->szVersionFile), optarg, opt) != 0) {
                return -1;
            }
            break;
        case 'd':
            set_volume_cut(optarg, opt);
            pOpt->blDiskCheck = 1;
            break;
        default:
            VLOG(LOG_ERR, "updater: invalid option [%c]", opt);
            return -1;
        }
    }
    return 0;
}
