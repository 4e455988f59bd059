/*
 * Parses a disk device name, with or without "/dev/", into a kind and a number from 1 to 99. Any
 * other form gives VEXO_DISK_UNKNOWN and leaves *pNumber unwritten.
 */
#include <cstdio>
#include <cstring>

#include "vexo_disk.h"

namespace {

// A decimal number of one or two digits without leading zero, 1 to 99, and
// nothing after it. -1 otherwise.
int32_t small_number(const char *sz)
{
    // Leading zeros are refused: "07" and "0" give -1, and so does "100".
    if (sz[0] < '1' || sz[0] > '9') {
        return -1;
    }
    if ('\0' == sz[1]) {
        return sz[0] - '0';
    }
    if (sz[1] < '0' || sz[1] > '9' || '\0' != sz[2]) {
        return -1;
    }
    return (sz[0] - '0') * 10 + (sz[1] - '0');
}

}  // namespace

VEXO_DISK_KIND VEXODiskPathParse(const char *szPath, int32_t *pNumber, char *szLabel, size_t cbLabel)
{
    if (nullptr != szLabel && cbLabel > 0) {
        szLabel[0] = '\0';
    }
    if (nullptr == szPath) {
        return VEXO_DISK_UNKNOWN;
    }
    const char *name = (0 == strncmp(szPath, "/dev/", 5)) ? szPath + 5 : szPath;
    int32_t number = -1;
    VEXO_DISK_KIND kind = VEXO_DISK_UNKNOWN;
    if (0 == strncmp(name, "sata", 4)) {
        // A bare "sata" counts as 1, while "sata0" gives -1 and so is unknown.
        number = ('\0' == name[4]) ? 1 : small_number(name + 4);
        kind = VEXO_DISK_ESATA;
    } else if (0 == strncmp(name, "sd", 2) && name[2] >= 'a' && name[2] <= 'z' && '\0' == name[3]) {
        // "sdc" gives 3; "sdaa" fails the end check and is unknown.
        number = name[2] - 'a' + 1;
        kind = VEXO_DISK_INTERNAL;
    } else if (0 == strncmp(name, "usb", 3)) {
        number = small_number(name + 3);
        kind = VEXO_DISK_USB;
    } else if (0 == strncmp(name, "eu", 2) && name[2] >= '1' && name[2] <= '9' && 'd' == name[3]) {
        number = small_number(name + 4);
        kind = VEXO_DISK_EXPANSION;
        // For "eu2d5" the number is 5 and the label is formatted with unit 2. A label that does
        // not fit fails the whole parse and leaves it empty.
        if (number > 0 && nullptr != szLabel && cbLabel > 0) {
            int n = snprintf(szLabel, cbLabel, VEXO_DISK_EXPANSION_LABEL, name[2] - '0');
            if (n < 0 || static_cast<size_t>(n) >= cbLabel) {
                szLabel[0] = '\0';
                return VEXO_DISK_UNKNOWN;
            }
        }
    }
    // Catches both the -1 from small_number and the initial -1 of names that matched no branch.
    if (number < 1) {
        return VEXO_DISK_UNKNOWN;
    }
    if (nullptr != pNumber) {
        *pNumber = number;
    }
    return kind;
}
