// vexo-flashsim: the boot flash of the simulated appliance.
#include "flashsim.h"

#include <cstdio>
#include <cstring>

namespace {

// Help for all three commands, printed whole by main when no command is given, when help is asked
// for, and after an unknown command. Its wording documents the fault-spec syntax and log-line
// format, so it has to be kept in step with what the commands do.
const char kHelp[] =
    "usage: vexo-flashsim COMMAND ...\n"
    "\n"
    "vexo-flashsim mkchip OUT.img [--base 0xADDR] [--erase-size N] [--size N]\n"
    "                             [--part NAME:OFFSET:SIZE[:IMAGEFILE]]... [--image NAME=FILE]...\n"
    "    Writes a NOR chip image (0xFF where unwritten) holding a RedBoot FIS directory in its\n"
    "    \"FIS Directory\" partition. Defaults: base 0x50000000, erase block 0x20000, 64 blocks,\n"
    "    partitions \"RedBoot\" (2 blocks), \"zImage\" (a third of the rest), \"rd.gz\" (the rest),\n"
    "    \"vendor\", \"RedBoot Config\", \"FIS Directory\" (1 block each, at the end). --part\n"
    "    replaces the default layout (OFFSET relative to the chip start, whole erase blocks);\n"
    "    IMAGEFILE (or --image NAME=FILE) is written into the partition and its length becomes\n"
    "    the record's data length. Numbers are decimal or 0x hex.\n"
    "\n"
    "vexo-flashsim dump CHIP.img [--base 0xADDR] [--erase-size N] [--fis-offset N] [--geometry]\n"
    "    One line per FIS record:\n"
    "      mtdK \"NAME\" flash_base=0x%08X size=0x%08X data_length=0x%08X crc32=0x%08X data_crc32=0x%08X\n"
    "    crc32 covers the partition's bytes, data_crc32 its first data_length bytes (zlib CRC-32).\n"
    "    --geometry first prints \"# base=... erase_size=... chip_size=... fis_offset=...\".\n"
    "\n"
    "vexo-flashsim mount CHIP.img MOUNTDIR [--base 0xADDR] [--erase-size N] [--fis-offset N]\n"
    "                   [--fault SPEC]... [--log LOGFILE] [--pidfile FILE] [--foreground]\n"
    "                   [--watch-pid PID]\n"
    "    Serves MOUNTDIR/mtd0..mtdN, one per FIS record, as NOR MTD devices backed by CHIP.img.\n"
    "    Returns once the mount is ready and leaves a daemon behind (unless --foreground);\n"
    "    `fusermount3 -u MOUNTDIR`, umount or SIGTERM stops it, and so does the end of process\n"
    "    PID with --watch-pid. --pidfile gets the daemon's pid. Geometry comes from the chip\n"
    "    (mkchip records it); the options override it.\n"
    "\n"
    "  Operations: every read() and write() on a device (one FUSE request each, up to 1 MiB),\n"
    "  every MEMERASE (kind erase) and every other ioctl (kind ioctl: MEMGETINFO, MEMLOCK,\n"
    "  MEMUNLOCK, PARTSIZE = 0x40084D16, FISENTRY = 0x401C4D17, unknown ones) is one operation.\n"
    "  All erase blocks start locked; writing or erasing a locked one fails with EROFS (what\n"
    "  comes before it in the request is done). Writes clear bits only (new = old AND data).\n"
    "  Erase, lock, unlock and the two vendor requests want a descriptor open for writing\n"
    "  (else EPERM). Unknown requests fail with ENOTTY.\n"
    "\n"
    "  --fault SPEC (several allowed; counts are 1-based over all devices, per kind):\n"
    "    erase:N:ERRNO  write:N:ERRNO  read:N:ERRNO  ioctl:N:ERRNO   fail the Nth such operation\n"
    "    corrupt:N      the Nth write succeeds but one bit of the stored data is flipped\n"
    "    part:K:ERRNO   every operation on mtdK fails\n"
    "    powercut:N     every operation after the Nth (of any kind) fails with EIO\n"
    "    kill:N         the Nth operation (of any kind) does not happen: every other process of the\n"
    "                   PID namespace but its init is killed (SIGKILL) and from then on every\n"
    "                   operation fails with EIO; only in a PID namespace of its own\n"
    "    readcorrupt:N  the Nth read returns its data with one bit flipped (the chip is unchanged)\n"
    "    eraselost:N    the Nth erase reports success but leaves the blocks as they were\n"
    "    writelost:N    the Nth write reports success but programs nothing\n"
    "    shortread:N    the Nth read returns only the first half of what it would (at least 1 byte)\n"
    "    shortwrite:N   the Nth write programs and reports only the first half of its bytes\n"
    "    ERRNO is a name (EIO, EROFS, EINVAL, ...) or a number. An injected failure changes nothing.\n"
    "\n"
    "  --log LOGFILE (truncated at mount) gets one line per operation, in order:\n"
    "    read mtdK 0xOFFSET 0xLENGTH          write mtdK 0xOFFSET 0xLENGTH\n"
    "    erase mtdK 0xSTART 0xLENGTH          ioctl mtdK REQUEST ARGUMENT\n"
    "  REQUEST is MEMGETINFO (ARGUMENT 0), MEMLOCK/MEMUNLOCK (0xSTART,0xLENGTH), PARTSIZE\n"
    "  (0xBASE,0xSIZE), FISENTRY (NAME,0xBASE,0xSIZE,0xDATALEN) or 0xNNNNNNNN (ARGUMENT 0).\n"
    "  Names show blanks and other special bytes as \\xHH. A failed operation ends in\n"
    "  \" FAIL ERRNAME\", plus \" injected\" when the fault plan caused it; a corrupted write ends\n"
    "  in \" corrupt\". Lengths are the ones asked for; reads past the end return less.\n";

}  // namespace

// Dispatches on the first argument, which must be the command word. The command gets argc - 1 and
// argv + 1, so its own name sits in argv[0] and its options start at argv[1], as for a standalone
// program. For example, "vexo-flashsim dump chip.img --geometry" calls cmd_dump with argc 3 and
// argv {"dump", "chip.img", "--geometry"}.
int main(int argc, char **argv) {
    // The three help spellings count only in the first position; a "--help" after a command word
    // is left for that command to handle.
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0) {
        // A missing command is a bad command line, so the help goes to stderr with exit status 2.
        // Help that was asked for goes to stdout with status 0, the same split that usage() keeps
        // for a single command.
        fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // Command words are compared exactly and case-sensitively, so "Mount" or "mkchip2" falls
    // through to the unknown-command error below. The command's return value becomes the process's
    // exit status unchanged.
    if (strcmp(argv[1], "mkchip") == 0) return flashsim::cmd_mkchip(argc - 1, argv + 1);
    if (strcmp(argv[1], "dump") == 0) return flashsim::cmd_dump(argc - 1, argv + 1);
    if (strcmp(argv[1], "mount") == 0) return flashsim::cmd_mount(argc - 1, argv + 1);
    // An unknown command prints the error line and then the whole help, both to stderr, because
    // neither goes to stdout. It ends with status 2, like a missing one, so scripts can tell a bad
    // invocation from a command's own failure only if the commands avoid 2.
    fprintf(stderr, "vexo-flashsim: unknown command '%s'\n%s", argv[1], kHelp);
    return 2;
}
