// The update driver's command line and run modes (private to the program).
#pragma once

#include <cstdint>

enum : uint32_t {
    UPDT_EVENT_SIZE = 64,         // -c event name, at most 63 characters
    UPDT_VERSION_FILE_SIZE = 128, // -p version file, at most 127 characters
};

#define UPDT_OPTION_STRING "hgxv:r:c:p:d:"
#define UPDT_DEFAULT_VOLUME "/volume1"
#define UPDT_INITRD "/initrd"

// What the command line asked for.
struct UPDT_OPTIONS {
    int blHelp;        // -h seen: usage printed, nothing else runs
    int blDecompress;  // -x
    int blImagesOnly;  // -r
    int blMigration;   // -c
    int blDiskCheck;   // -d
    char szEvent[UPDT_EVENT_SIZE];
    char szVersionFile[UPDT_VERSION_FILE_SIZE];
};

// Prints the banner and the usage text on standard output.
void UPDTPrintUsage(void);

// Resets the run state (gszUpgradeVolume = "/volume1", flags 0), reads the
// options into *pOpt and the run state. Returns 0, or -1 for an unknown
// option, a missing argument or an argument that does not fit (logged).
int UPDTParseOptions(int argc, char **argv, UPDT_OPTIONS *pOpt);

// Migration mode: 0 when both tables ran without a failed step, else -1.
int UPDTRunMigration(const UPDT_OPTIONS *pOpt);

// Disk version check mode: 0, 5, the result code of a failed check, or -1
// outside a network install.
int UPDTRunDiskCheck(void);

// Update mode: the whole update sequence. Returns the result code.
int UPDTRunUpdate(const UPDT_OPTIONS *pOpt, const char *szArgv0, int blUsbBoot);
