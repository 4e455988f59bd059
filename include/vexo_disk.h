// Disk paths of the appliance: which bay or unit a disk device belongs to.
#pragma once

#include <cstddef>
#include <cstdint>

// Kinds of disk paths (bit values, as the device tables use them).
enum VEXO_DISK_KIND : int32_t {
    VEXO_DISK_UNKNOWN = 0,    // nothing this appliance names a disk with
    VEXO_DISK_INTERNAL = 1,   // "/dev/sd<a-z>": bay 1 to 26 of the appliance
    VEXO_DISK_EXPANSION = 2,  // "/dev/eu<unit 1-9>d<disk 1-99>": a disk of an expansion unit
    VEXO_DISK_USB = 4,        // "/dev/usb<n>", n 1 to 99
    VEXO_DISK_ESATA = 8,      // "/dev/sata<n>", n 1 to 99, or "/dev/sata"
};

// Label of an expansion unit as the user interface names it.
#define VEXO_DISK_EXPANSION_LABEL "Expansion Unit %d"

// Tells the kind of the disk path szPath ("/dev/" may be left out). For an
// internal disk stores its bay number, for an expansion unit's disk its disk
// number, for USB and eSATA the device number (1 for a bare "/dev/sata") in
// *pNumber when given; for an expansion unit's disk writes the unit's label
// into szLabel (cbLabel bytes) when given. Returns the kind;
// VEXO_DISK_UNKNOWN for a null or unparsable path, or a label that does not
// fit (szLabel then empty).
VEXO_DISK_KIND VEXODiskPathParse(const char *szPath, int32_t *pNumber, char *szLabel, size_t cbLabel);
