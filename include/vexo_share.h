// Share administration: the shared folders of the volumes, kept as share
// definitions that the SMB server reads itself.
//
// The share file "/usr/vexo/etc/smb.share.conf" is included by the SMB
// configuration ("include = /usr/vexo/etc/smb.share.conf" in its global
// section). It holds one section per share, body lines "\t%s=%s\n":
//
//   [music]
//   	path=/volume1/music
//   	vexo:flags=0x00000100
//   	vfs objects=recycle
//   	recycle:repository=#recycle
//
// "vexo:flags" is a parametric option, which the SMB server accepts and
// ignores; it carries the share flags word so that bits the server has no
// parameter for survive. A flag the server does act on is also written as
// its own parameter: the recycle-bin flag puts "recycle" into "vfs objects".
// Every other line of a share (parameters set elsewhere) is kept when a
// share is saved. Saves take the named SMB lock (lock_smb) and rewrite the
// file all or nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vlibc_file_text.h"
#include "vlibc_guard.h"

struct VLIBC_SZLIST;

#define VEXO_SHARE_CONF "/usr/vexo/etc/smb.share.conf"
#define VEXO_SHARE_KEY_PATH "path"
#define VEXO_SHARE_KEY_FLAGS "vexo:flags"
#define VEXO_SHARE_KEY_VFS "vfs objects"
#define VEXO_SHARE_KEY_RECYCLE_REPO "recycle:repository"
#define VEXO_SHARE_RECYCLE_MODULE "recycle"
#define VEXO_SHARE_RECYCLE_REPO "#recycle"

enum : uint32_t {
    VEXO_SHARE_NAME_SIZE = 256,   // share name, NUL included
    VEXO_SHARE_PATH_SIZE = 4096,  // share path, NUL included
    VEXO_SHARE_VOLUME_SIZE = 32,  // volume path ("/volume1"), NUL included
};

// Share flag bits.
enum : uint32_t {
    VEXO_SHARE_FLAG_RECYCLE_BIN = 0x100,  // deleted files go to the share's recycle bin
};

// One share as the administration functions hand it over.
struct VEXO_SHARE {
    char szName[VEXO_SHARE_NAME_SIZE];
    char szPath[VEXO_SHARE_PATH_SIZE];
    uint32_t flags;
};

// Appends the name of every share, in file order, to *ppList (which may
// move). A missing share file means no share.
// Returns the number of names appended (0 for none); -1 with 0x0D00 for a
// null argument, 0x0900 when the file cannot be read, 0x0200 when the list
// cannot grow (the list then holds the items it had before).
int VEXOShareEnum(VLIBC_SZLIST **ppList);

// Reads the share szName (exact name) into *pShare: its path ("" when it has
// none) and flags (0 when it has none).
// Returns 0; -1 with 0x0D00 (null argument, empty name), 0x2000 when there
// is no such share, 0x0100 when the path does not fit, 0x4000 when the flags
// word is not a number, or the read's code.
int VEXOShareGet(const char *szName, VEXO_SHARE *pShare);

// Writes the path of the share szName into szPath (cbPath bytes).
// Returns 0; -1 with the codes of VEXOShareGet (0x0100 also when the path
// does not fit in cbPath), 0x2000 when the share has no path.
int VEXOSharePathGet(const char *szName, char *szPath, size_t cbPath);

// The share file as read once, for a caller that looks up many shares: the
// look-ups below read this copy, not the file, so a batch costs one read
// and one parse of the names instead of a few per share. It is the
// caller's own and never refreshed: keep it for one batch of look-ups and
// load it again for the next, so no later change of the file is missed.
struct VEXO_SHARE_HEADER;  // one entry of a snapshot's index of names
struct VEXO_SHARE_SNAPSHOT {
    VLIBC_FILE_TEXT text;    // the content ("" for a missing file)
    VLIBCSzListGuard names;  // the share names, in file order
    // The names sorted, each with where its section starts in text, so a
    // look-up neither walks the names nor scans the content.
    VEXO_SHARE_HEADER *pIndex = nullptr;
    int32_t nIndex = 0;
    VEXO_SHARE_SNAPSHOT() = default;
    VEXO_SHARE_SNAPSHOT(const VEXO_SHARE_SNAPSHOT &) = delete;
    VEXO_SHARE_SNAPSHOT &operator=(const VEXO_SHARE_SNAPSHOT &) = delete;
    ~VEXO_SHARE_SNAPSHOT();
};

// Reads the share file into *pSnap, replacing what it held. A missing file
// means no share.
// Returns the number of shares; -1 with the codes of VEXOShareEnum (0x0900
// also for a directory in the file's place, 0x0A00 for a failed read), and
// *pSnap then holds what it held before.
int VEXOShareSnapshotLoad(VEXO_SHARE_SNAPSHOT *pSnap);

// VEXOShareEnum, VEXOShareGet and VEXOSharePathGet over a loaded snapshot:
// same results and codes, without those of reading the file.
int VEXOShareSnapshotEnum(const VEXO_SHARE_SNAPSHOT *pSnap, VLIBC_SZLIST **ppList);
int VEXOShareSnapshotGet(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szName, VEXO_SHARE *pShare);
int VEXOShareSnapshotPathGet(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szName, char *szPath, size_t cbPath);

// Saves *pShare: an existing share of that name gets the path (when not
// empty) and flags given, keeping its other parameters; a new share is
// appended. Names holding '[', ']', a line break or '=' and the SMB
// server's reserved section names ("global", "homes", "printers") are
// refused, as are paths holding a line break.
// Returns 0; -1 with 0x0D00 (bad argument), 0x0400 (lock), 0x0200, or the
// code of the rewrite (the file is then unchanged).
int VEXOShareSet(const VEXO_SHARE *pShare);

// Saves the nShares shares at pShares as VEXOShareSet would one after the
// other, up to the first one refused, with one rewrite of the share file
// under one SMB lock for all of them. A name may come only once.
// Returns 0 when every share was saved; -1 with the code of the refusal (the
// shares before the refused one are saved) or of the write (none is saved,
// the file is unchanged). *pnSaved (pnSaved may be null) receives the
// number of shares saved.
int VEXOShareSetMany(const VEXO_SHARE *pShares, int nShares, int *pnSaved);

// Splits the absolute path szPath into the volume that holds it and the
// share directly below that volume: "/volume1/music/a/b" gives "/volume1"
// and "music", "/volumeUSB1/usbshare/x" gives "/volumeUSB1" and "usbshare".
// A volume is the first path component when it is a volume mount point name
// ("volume" followed by a number, "USB", "SATA" or "X"). szShare or szVolume
// may be null (then its size is ignored); the share is "" when the path is
// the volume itself. The part of szPath below the volume starts at
// szPath + strlen(volume) + 1.
// Returns 0; -1 with 0x0D00 for a null path or one not on a volume, 0x0100
// when a result does not fit.
int VEXOShareNamePathGet(const char *szPath, char *szShare, size_t cbShare, char *szVolume, size_t cbVolume);
